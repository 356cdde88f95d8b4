// KDE Plasma on Wayland: a headless kwin_wayland with XWayland, the desktop portal with its KDE
// back end on a private session bus (its RemoteDesktop asks nothing before a keyboard-only
// session on Plasma 5), and a native Wayland GTK field in another process.
#include "BrowserPeer.h"
#include "LogCapture.h"
#include "PortalTypingCheck.h"
#include "TerminalPeer.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/FnKeyMonitor.h"
#include "desktop/portal/GlobalShortcutsKeySource.h"
#include "desktop/portal/PortalTyper.h"
#include "desktop/portal/RemoteDesktopSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace vocalith {
namespace {

using test::TextFieldPeer;
using State = RemoteDesktopSession::State;

test::X11Environment* environment = nullptr;

DesktopPlatform platform()
{
    return DesktopPlatform(SessionDescription::fromEnvironment());
}

// Why no remote desktop session can be made on this machine, when that is so: Plasma 6's portal
// back end makes one only with kwin's screencast protocol, which kwin offers only with OpenGL
// compositing, and a machine without a GPU render node composites in software (QPainter).
QString noRemoteDesktop;

// The tests that type first skip, with that reason, where no session can be made.
#define ENSURE_GRANTED()                                                                                               \
    do {                                                                                                               \
        if (!noRemoteDesktop.isEmpty()) {                                                                              \
            GTEST_SKIP() << noRemoteDesktop.toStdString();                                                             \
        }                                                                                                              \
        ensureGranted();                                                                                               \
    } while (false)

QString remoteDesktopUnavailable()
{
    RemoteDesktopSession& session = RemoteDesktopSession::shared();
    session.start();
    if (session.reopen(30000) == State::granted) {
        return {};
    }
    return environment->remoteDesktopUnavailable();  // empty for another fault: the tests say what it is
}

void ensureGranted()
{
    RemoteDesktopSession& session = RemoteDesktopSession::shared();
    if (session.status().state != State::granted) {
        session.start();
        // Once queued after start(), so it waits for the answer also where start() followed an ended session.
        ASSERT_EQ(session.reopen(30000), State::granted) << session.status().detail.toStdString();
    }
}

// What a Wayland application pastes now.
QString clipboardText()
{
    QByteArray output;
    if (test::ChildProcess::run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, 10000, &output) != 0) {
        return QStringLiteral("<nothing>");
    }
    return QString::fromUtf8(output);
}

PortalTyper::Options typerOptions()
{
    PortalTyper::Options options;
    options.x11Display = environment->display();
    options.waylandDisplay = environment->kwin()->waylandDisplay();
    return options;
}

TEST(KdePlatform, ChoosesThePortalForTyping)
{
    const auto typer = platform().typer();
    EXPECT_EQ(typer.name, QStringLiteral("RemoteDesktop portal")) << typer.reason.toStdString();
    EXPECT_TRUE(platform().typesThroughPortal());
    EXPECT_TRUE(platform().typing().available) << platform().typing().reason.toStdString();
    EXPECT_GE(RemoteDesktopSession::probe().portalVersion, 1);  // 1 on Debian 12, 2 on Debian 13
}

// Waits, handling this thread's events (the portal's signals arrive through them), until `done`.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// The key as the person presses it: through the seat's keyboard, which the portal's RemoteDesktop
// session feeds, so kwin's own shortcut handling sees it.
void pressPause(bool pressed)
{
    constexpr std::uint32_t pauseKeysym = 0xFF13;
    ASSERT_TRUE(RemoteDesktopSession::shared().keysym(pauseKeysym, pressed).ok());
}

// Without readable keyboards (no /dev/input here), the key monitor the application runs takes
// the desktop's global shortcuts, and holding the key gives a press and, at its release, a release.
TEST(KdePushToTalk, TheKeyMonitorHearsPressAndReleaseThroughTheGlobalShortcutsPortal)
{
    ENSURE_GRANTED();
    const DesktopPlatform desktop = platform();
    const PushToTalkKey pause = PushToTalkKey::fromName(QStringLiteral("pause"));
    const KeyMonitoringReport report = desktop.keyMonitoring(pause);
    ASSERT_TRUE(report.globalShortcuts);
    EXPECT_TRUE(report.canListen) << report.globalShortcuts->reason.toStdString();

    FnKeyMonitor monitor(pause, [desktop](const PushToTalkKey& key) { return desktop.keySources(key); });
    std::vector<FnKeyEvent> events;
    monitor.setOnEvent([&events](FnKeyEvent event) { events.push_back(event); });
    ASSERT_TRUE(monitor.start().ok());
    // The desktop answers the binding asynchronously; the watched line then names its trigger.
    ASSERT_TRUE(waitFor([&] { return !monitor.watchedDevices().join(u' ').contains(QStringLiteral("asked for")); }))
        << monitor.watchedDevices().join(u' ').toStdString();
    EXPECT_EQ(monitor.watchedDevices(), QStringList{QStringLiteral("GlobalShortcuts portal: Pause")});

    for (int round = 0; round < 2; ++round) {
        pressPause(true);
        ASSERT_TRUE(waitFor([&] { return events.size() == size_t(2 * round + 1); })) << "no press in round " << round;
        EXPECT_EQ(events.back(), FnKeyEvent::pressed);
        pressPause(false);
        ASSERT_TRUE(waitFor([&] { return events.size() == size_t(2 * round + 2); })) << "no release in round " << round;
        EXPECT_EQ(events.back(), FnKeyEvent::released);
    }
    monitor.stop();
}

// Keys the desktop cannot bind alone are not offered to it, with the reason (the doctor shows it
// and what to choose).
TEST(KdePushToTalk, AModifierOrFnIsNotOfferedToTheDesktop)
{
    const DesktopPlatform desktop = platform();
    for (const char* name : {"rightctrl", "fn"}) {
        const PushToTalkKey key = PushToTalkKey::fromName(QString::fromLatin1(name));
        const KeyMonitoringReport report = desktop.keyMonitoring(key);
        ASSERT_TRUE(report.globalShortcuts) << name;
        EXPECT_FALSE(report.globalShortcuts->available) << name;
        EXPECT_FALSE(report.globalShortcuts->reason.isEmpty()) << name;
        for (const auto& source : desktop.keySources(key)) {
            EXPECT_FALSE(dynamic_cast<GlobalShortcutsKeySource*>(source.get())) << name;
        }
    }
    EXPECT_TRUE(desktop.keyMonitoring(PushToTalkKey::fromName(QStringLiteral("rightctrl")))
                    .globalShortcuts->reason.contains(QStringLiteral("modifier")));
}

// Starts the portal, or its back end alone, again.
bool restart(bool backEnd, QString* error)
{
    return backEnd ? environment->restartPortalBackEnd(error) : environment->restartPortal(error);
}

// Push-to-talk outlives the portal and its back end: the key held when either goes is let go at
// once (the recording would otherwise run to its cap), and once it is back the shortcut works
// again.
class KdePushToTalkRestart : public ::testing::TestWithParam<bool> {};

TEST_P(KdePushToTalkRestart, AHeldKeyIsLetGoAndTheKeyWorksAgainOnceThePortalIsBack)
{
    ENSURE_GRANTED();
    const DesktopPlatform desktop = platform();
    const PushToTalkKey pause = PushToTalkKey::fromName(QStringLiteral("pause"));
    FnKeyMonitor monitor(pause, [desktop](const PushToTalkKey& key) { return desktop.keySources(key); });
    std::vector<FnKeyEvent> events;
    monitor.setOnEvent([&events](FnKeyEvent event) { events.push_back(event); });
    const test::LogCapture log(QStringLiteral("GlobalShortcutsKeySource"));
    ASSERT_TRUE(monitor.start().ok());
    const auto bound = [&] {
        return monitor.watchedDevices() == QStringList{QStringLiteral("GlobalShortcuts portal: Pause")};
    };
    ASSERT_TRUE(waitFor(bound)) << monitor.watchedDevices().join(u' ').toStdString();

    pressPause(true);
    ASSERT_TRUE(waitFor([&] { return events.size() == 1; }));
    QString error;
    ASSERT_TRUE(restart(GetParam(), &error)) << error.toStdString();
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; })) << "the held key was never let go";
    EXPECT_EQ(events.back(), FnKeyEvent::released);

    ASSERT_TRUE(waitFor(bound)) << "no shortcut after the restart: " << log.lines().join(u'\n').toStdString();
    ENSURE_GRANTED();  // the test's own keyboard went with the old portal too; it lets go of Pause
    // The first keys of a new session's keyboard are lost while kwin makes its device: a
    // harmless key first, as the typer does.
    for (const bool pressed : {true, false}) {
        ASSERT_TRUE(RemoteDesktopSession::shared().keysym(0xFFE1, pressed).ok());
    }
    QThread::msleep(100);
    for (const bool pressed : {true, false}) {
        pressPause(pressed);
        ASSERT_TRUE(waitFor([&] { return events.size() == (pressed ? 3U : 4U); }))
            << "push-to-talk silent after the restart: " << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(events.back(), pressed ? FnKeyEvent::pressed : FnKeyEvent::released);
    }
    const QString said = log.lines().join(u'\n');
    for (const char* line : {"went away", "counts as let go", "is back"}) {
        EXPECT_TRUE(said.contains(QLatin1String(line))) << line << " not in:\n" << said.toStdString();
    }
    monitor.stop();
}

INSTANTIATE_TEST_SUITE_P(Restarted, KdePushToTalkRestart, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "BackEnd" : "Portal"); });

// After the portal restarted, the next text makes the session again (no dialog on KDE) and is typed.
TEST(KdePortalSession, IsMadeAgainAtTheNextTextAfterThePortalRestarted)
{
    ENSURE_GRANTED();
    auto peer = test::TextFieldPeer::start(test::TextFieldPeer::Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")});
    ASSERT_TRUE(peer);
    QString error;
    ASSERT_TRUE(environment->restartPortal(&error)) << error.toStdString();
    RemoteDesktopSession& session = RemoteDesktopSession::shared();
    ASSERT_TRUE(waitFor([&] { return session.status().state == State::ended; }))
        << describe(session.status().state).toStdString();

    const QString text = QStringLiteral("typed again after the portal came back");
    const Result<void> typed = platform().typer().service->insert(text);
    EXPECT_TRUE(typed.ok()) << typed.error().message.toStdString();
    EXPECT_EQ(session.status().state, State::granted);
    EXPECT_EQ(peer->waitForText(text).toStdString(), text.toStdString());
}

class KdePortalTyping : public ::testing::TestWithParam<test::NamedText> {};

// The layout's characters typed, the rest pasted; what the person had copied comes back.
TEST_P(KdePortalTyping, ArrivesExactlyAndTheClipboardComesBack)
{
    ENSURE_GRANTED();
    test::expectTypedAndClipboardBack(GetParam().text(), typerOptions(), &clipboardText);
}

INSTANTIATE_TEST_SUITE_P(Texts, KdePortalTyping,
                         ::testing::Values(test::NamedText{"TortureText", &test::tortureText},
                                           test::NamedText{"Ascii1000", &test::ascii1000}),
                         [](const auto& info) { return std::string(info.param.name); });

class KdePortalClipboard : public ::testing::TestWithParam<test::HeldContent> {};

// What the person had copied, in every format a Wayland application offered it in, comes back
// after a dictation that pasted; the password manager's hint with it.
TEST_P(KdePortalClipboard, EveryFormatComesBackAfterAPaste)
{
    ENSURE_GRANTED();
    test::expectTypedAndFormatsBack(GetParam(), typerOptions(), &test::holdOnWayland, &test::wlPasteAs);
}

INSTANTIATE_TEST_SUITE_P(Held, KdePortalClipboard, ::testing::ValuesIn(test::heldContents()), test::heldContentName);

struct TerminalCase {
    const char* name;
    test::TerminalPeer::Kind kind;
    QStringList environment;
};

class KdeTerminals : public ::testing::TestWithParam<TerminalCase> {};

// Terminals through the application's typer: the layout's characters typed, the rest pasted with
// Ctrl+Shift+V (a terminal takes Ctrl+V as a control character). konsole names itself only as the
// application of its focused view. (foot is not among them: Debian 12's divides by zero on the
// headless kwin's output as it connects; it is typed into under sway and GNOME.)
TEST_P(KdeTerminals, GetTheirPasteChord)
{
    ENSURE_GRANTED();
    const QString text = QStringLiteral("Caf\u00E9 \u2014 \u201Cdictated\u201D \U0001F44D");
    auto terminal = test::TerminalPeer::start(GetParam().kind, GetParam().environment);
    ASSERT_TRUE(terminal) << GetParam().name << " did not start";
    const Result<void> result = platform().typer().service->insert(text);
    EXPECT_EQ(terminal->waitFor(text.toUtf8()).toStdString(), text.toStdString());
    EXPECT_TRUE(result.ok()) << result.error().message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Terminals, KdeTerminals,
                         ::testing::Values(TerminalCase{"GnomeTerminal", test::TerminalPeer::Kind::gnomeTerminal, {}},
                                           TerminalCase{"Konsole",
                                                        test::TerminalPeer::Kind::konsole,
                                                        {QStringLiteral("QT_QPA_PLATFORM=wayland")}}),
                         [](const auto& info) { return std::string(info.param.name); });

class KdeBrowsers : public ::testing::TestWithParam<test::BrowserCase> {};

// Browsers as people start them, natively and under XWayland, through the application's typer:
// the layout's characters typed, the rest pasted with the chord the window takes, and the text
// read back from the page.
TEST_P(KdeBrowsers, GetTheTextExactly)
{
    ENSURE_GRANTED();
    auto browser = test::BrowserPeer::start(GetParam().browser, GetParam().platform);
    ASSERT_TRUE(browser) << test::browserName(GetParam().browser) << " did not start";
    const QString text = QStringLiteral("Caf\u00E9 na\u00EFve \u2014 \u201Cdictated\u201D \U0001F44D\U0001F3FD "
                                        "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u20AC \u05E9\u05DC\u05D5\u05DD");
    const Result<void> typed = platform().typer().service->insert(text);
    EXPECT_EQ(browser->waitFor(text).toStdString(), text.toStdString());
    EXPECT_TRUE(typed.ok()) << typed.error().message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Browsers, KdeBrowsers, ::testing::ValuesIn(test::nativeAndXWaylandBrowsers()),
                         [](const auto& info) { return test::browserCaseName(info.param); });

// Last: a back end killed between its own Shift press and release can leave Shift down in kwin,
// which the tests after it would read as a shifted text.
// The portal goes while a long text is typed: killed (a new one is started), or stopped (a portal
// that hangs). The text stops within one call's time, the field keeps what arrived and the
// clipboard gets exactly the rest, so pasting it completes the text without doubling any of it.
// Once a new portal is there, no key stays down.
struct MidTextFault {
    const char* name;
    int signal;
    bool backEnd;  // the portal's KDE back end rather than the portal
};

void PrintTo(const MidTextFault& fault, std::ostream* out)
{
    *out << fault.name;
}

class KdePortalFault : public ::testing::TestWithParam<MidTextFault> {};

TEST_P(KdePortalFault, TheFieldKeepsWhatArrivedAndTheClipboardGetsExactlyTheRest)
{
    const bool hangs = GetParam().signal == SIGSTOP;
    ENSURE_GRANTED();
    auto peer = test::TextFieldPeer::start(test::TextFieldPeer::Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")});
    ASSERT_TRUE(peer);
    const DesktopPlatform desktop = platform();
    const std::shared_ptr<TextInserting> typer = desktop.typer().service;
    const QString text = test::ascii1000();

    std::optional<Result<void>> result;
    QElapsedTimer sinceFault;
    std::thread typing([&] { result = typer->insert(text); });
    const bool started = waitFor([&] { return peer->text().value_or(QString()).size() >= 100; });
    ::kill((GetParam().backEnd ? environment->portalBackEnd() : environment->portal())->pid(), GetParam().signal);
    sinceFault.start();
    typing.join();
    const qint64 stoppedAfterMs = sinceFault.elapsed();
    ASSERT_TRUE(started) << "the text never began";
    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ok());

    const QString rest = typer->clipboardText(text);
    ASSERT_TRUE(text.endsWith(rest));
    const QString typed = text.left(text.size() - rest.size());
    const std::shared_ptr<ClipboardWriting> clipboard = desktop.clipboard().service;
    clipboard->write(rest);
    EXPECT_EQ(clipboardText().toStdString(), rest.toStdString());
    // While the portal is stopped, kwin may repeat a key whose press it passed on: that text never
    // stops changing, and what it holds by then is enough to judge.
    const QString whileGone = hangs ? peer->waitForText(typed, 5000) : QString();

    QString error;
    ASSERT_TRUE(restart(GetParam().backEnd, &error)) << error.toStdString();
    ENSURE_GRANTED();
    const QString field = peer->waitForText(typed);
    EXPECT_EQ(peer->text().value_or(QString()).toStdString(), field.toStdString()) << "a key still repeats";
    // The field holds what was reported typed, then only what the portal could not take back:
    // the key it took the press of and not the release (kwin keeps it down and it repeats until
    // the new session lets it go), or, from a portal that wakes, the key it had not answered, with
    // its release. A portal without its back end goes on acknowledging keys for the moment it
    // takes us to notice: those few are lost.
    const qsizetype lostAtMost = GetParam().backEnd ? 20 : 0;
    const auto arrivedAsReported = [&](const QString& shown, qsizetype* lost) {
        qsizetype common = 0;
        while (common < shown.size() && common < typed.size() && shown[common] == typed[common]) {
            ++common;
        }
        *lost = typed.size() - common;
        const QString after = shown.mid(common);
        const bool repeats = common > 0 && after == QString(after.size(), shown[common - 1]);
        return *lost <= lostAtMost && (repeats || (hangs && *lost == 0 && after == text.mid(typed.size(), 1)));
    };
    qsizetype lost = 0;
    EXPECT_TRUE(arrivedAsReported(field, &lost)) << field.toStdString();
    qsizetype lostWhileGone = 0;
    EXPECT_TRUE(!hangs || arrivedAsReported(whileGone, &lostWhileGone)) << whileGone.toStdString();
    std::printf("[ %s ] %lld characters reported typed, %lld on the clipboard, stopped %lld ms after the fault; "
                "%lld of the typed lost, %lld more in the field\n",
                GetParam().name, static_cast<long long>(typed.size()), static_cast<long long>(rest.size()),
                static_cast<long long>(stoppedAfterMs), static_cast<long long>(lost),
                static_cast<long long>(field.size() - (typed.size() - lost)));
    // One call's time (5 s), not one per key still to go.
    EXPECT_LT(stoppedAfterMs, 10000);
}

INSTANTIATE_TEST_SUITE_P(Faults, KdePortalFault,
                         ::testing::Values(MidTextFault{"PortalKilled", SIGKILL, false},
                                           MidTextFault{"PortalHangs", SIGSTOP, false},
                                           MidTextFault{"BackEndKilled", SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    QString error;
    vocalith::test::X11Environment::Options options;
    options.kde = true;
    auto env = vocalith::test::X11Environment::start(options, &error);
    if (!env) {
        std::fprintf(stderr, "cannot start the test desktop: %s\n", qPrintable(error));
        return 1;
    }
    vocalith::environment = env.get();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        vocalith::noRemoteDesktop = vocalith::remoteDesktopUnavailable();
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    env.reset();
    return status;
}
