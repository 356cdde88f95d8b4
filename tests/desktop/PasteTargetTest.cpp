#include "desktop/PasteTarget.h"
#include "desktop/wayland/SwayFocusedWindow.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vocalith {
namespace {

struct TargetCase {
    const char* what;
    FocusedWindowFacts facts;
    bool offBusTerminalRunning;
    PasteTarget expected;
};

TEST(PasteTarget, TerminalsGetTheirChordAndAnUnidentifiedWindowNone)
{
    const auto role = [](const char* name) { return std::optional<QString>(QString::fromLatin1(name)); };
    const QString none;
    const TargetCase cases[] = {
        {"gnome-terminal on the accessibility bus", {role("terminal"), none, none, none}, true, PasteTarget::terminal},
        {"a GTK text field", {role("text"), none, none, none}, true, PasteTarget::application},
        {"konsole's terminal view, a filler", {role("filler"), none, none, "konsole"}, true, PasteTarget::terminal},
        {"konsole's search field", {role("text"), none, none, "konsole"}, true, PasteTarget::application},
        {"the role wins over the X11 class", {role("text"), "xterm", "XTerm", none}, false, PasteTarget::application},
        {"xterm: no key pastes the clipboard", {std::nullopt, "xterm", "XTerm", none}, false, PasteTarget::unknown},
        {"konsole by its class", {std::nullopt, "konsole", "konsole", none}, false, PasteTarget::terminal},
        {"a reverse-domain id", {std::nullopt, none, "org.gnome.Console", none}, false, PasteTarget::terminal},
        {"Chromium under XWayland", {std::nullopt, "chromium", "Chromium", none}, true, PasteTarget::application},
        {"a name that only ends like a terminal",
         {std::nullopt, "myterminal", "Myterminal", none},
         false,
         PasteTarget::application},
        {"an unnamed native window, no off-bus terminal running",
         {std::nullopt, none, none, none},
         false,
         PasteTarget::application},
        {"an unnamed native window that may be foot", {std::nullopt, none, none, none}, true, PasteTarget::unknown},
    };
    for (const TargetCase& c : cases) {
        EXPECT_EQ(pasteTargetOf(c.facts, [&] { return c.offBusTerminalRunning; }), c.expected) << c.what;
    }
}

// A terminal that may be the unnamed window is looked for among this user's processes on the
// same compositor only: one on another compositor (another session, a parallel test) is not it.
TEST(PasteTarget, AnOffBusTerminalCountsOnlyOnItsOwnCompositor)
{
    QTemporaryDir scratch;
    const QByteArray foot = QFile::encodeName(scratch.filePath(QStringLiteral("foot")));  // named as foot's process is
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), QString::fromLocal8Bit(foot)));
    // Spawned without fork(): ThreadSanitizer loses track of locks after a fork in a process
    // that runs threads.
    char seconds[] = "30";
    char* arguments[] = {const_cast<char*>(foot.constData()), seconds, nullptr};
    char display[] = "WAYLAND_DISPLAY=/run/user/1000/wayland-7";
    char* environment[] = {display, nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, foot.constData(), nullptr, nullptr, arguments, environment), 0);
    // Seen once it runs under its name (a loaded machine may take a moment).
    const auto within = [](const std::function<bool()>& done) {
        const QDeadlineTimer deadline(5000);
        while (!done() && !deadline.hasExpired()) {
            QThread::msleep(10);
        }
        return done();
    };
    EXPECT_TRUE(within([] { return offBusTerminalRunning(QStringLiteral("wayland-7")); }));
    EXPECT_TRUE(offBusTerminalRunning(QString()));  // the session's compositor unknown: any
    EXPECT_FALSE(offBusTerminalRunning(QStringLiteral("wayland-8")));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(within([] { return !offBusTerminalRunning(QStringLiteral("wayland-7")); }));
}

// sway's tree as its IPC gives it (trimmed): outputs, workspaces, tiled and floating windows.
TEST(SwayFocusedWindow, IsFoundAnywhereInTheTree)
{
    const auto tree = [](const char* tiled, const char* floating) {
        return QByteArray(R"({"type":"root","focused":false,"nodes":[{"type":"output","focused":false,"nodes":[
            {"type":"workspace","focused":false,"nodes":[)") +
               tiled + R"(],"floating_nodes":[)" + floating + "]}]}]}";
    };
    const char* chromium = R"({"type":"con","focused":true,"pid":4242,"shell":"xdg_shell","app_id":"chromium",
                              "nodes":[],"floating_nodes":[]})";
    const char* xterm = R"({"type":"con","focused":true,"pid":77,"shell":"xwayland","app_id":null,
                           "window_properties":{"class":"XTerm","instance":"xterm"},"nodes":[],"floating_nodes":[]})";
    const char* other = R"({"type":"con","focused":false,"pid":1,"shell":"xdg_shell","app_id":"foot","nodes":[]})";

    const std::optional<SwayFocusedWindow> native = SwayFocusedWindow::fromTree(tree(other, chromium));
    ASSERT_TRUE(native);
    EXPECT_TRUE(native->native);
    EXPECT_EQ(native->appId, QStringLiteral("chromium"));
    EXPECT_EQ(native->processId, 4242);

    const std::optional<SwayFocusedWindow> x11 = SwayFocusedWindow::fromTree(tree(xterm, other));
    ASSERT_TRUE(x11);
    EXPECT_FALSE(x11->native);
    EXPECT_EQ(x11->x11Class, QStringLiteral("XTerm"));

    // An empty workspace has the focus; an answer that is not a tree.
    EXPECT_FALSE(SwayFocusedWindow::fromTree(tree(other, "")));
    EXPECT_FALSE(SwayFocusedWindow::fromTree("i3-ipc garbage"));
    EXPECT_FALSE(runsChromiumEngine(getpid()));
}

}  // namespace
}  // namespace vocalith
