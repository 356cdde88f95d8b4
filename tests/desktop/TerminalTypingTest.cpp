// Typing into terminals as people run them, on a private X display or, with --sway, as native
// Wayland windows under a headless sway. A terminal reads its keys on its own time and, unlike
// GTK and Qt windows, xterm answers no _NET_WM_PING, so nothing says when it has read a keymap
// change; the text must arrive all the same. What arrives is read back from the terminal's own
// tty: the shell in it copies its raw input to a file.
#include "DesktopTestMain.h"
#include "TerminalPeer.h"
#include "X11Environment.h"

#include "core/Result.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/wayland/VirtualKeyboardTyper.h"
#include "desktop/x11/XTestTyper.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

// After gtest: Xlib's macros (None, Bool) would break its headers.
#include <X11/Xlib.h>

namespace vocalith {
namespace {

bool onSway = false;

#define X11_ONLY()                                                                                                     \
    if (onSway) {                                                                                                      \
        GTEST_SKIP() << "an X11 case: run without --sway";                                                             \
    }

std::vector<unsigned long> keymap()
{
    Display* dpy = XOpenDisplay(nullptr);
    int first = 0, last = 0, perKey = 0;
    XDisplayKeycodes(dpy, &first, &last);
    KeySym* syms = XGetKeyboardMapping(dpy, KeyCode(first), last - first + 1, &perKey);
    std::vector<unsigned long> all(syms, syms + (last - first + 1) * perKey);
    XFree(syms);
    XCloseDisplay(dpy);
    return all;
}

// xterm reads a key with the keymap it holds when it reads it; texts typed one right after the
// other must not change the keys of the first under it. Each text has characters the US layout
// lacks, so each binds spare keycodes; the keymap is the person's again by the next text.
TEST(TerminalTyping, XtermGetsEveryCharacterOfTextsTypedOneAfterAnother)
{
    X11_ONLY();
    const std::vector<unsigned long> before = keymap();
    auto xterm = test::TerminalPeer::start(test::TerminalPeer::Kind::xterm);
    ASSERT_TRUE(xterm && xterm->focusOnX11()) << "xterm did not start or take the focus";

    const QStringList texts = {
        QStringLiteral("Café naïve — “quoted” € ß 👍🏽"),
        QStringLiteral(" Ωmega ñ ü ø 中文 עברית"),
        QStringLiteral(" «déjà» Straße ½ 👨‍👩‍👧"),
    };
    QString expected;
    for (const QString& text : texts) {
        const Result<void> typed = XTestTyper::type(text);
        ASSERT_TRUE(typed.ok()) << typed.error().message.toStdString();
        expected += text;
    }
    EXPECT_EQ(xterm->waitFor(expected.toUtf8()).toStdString(), expected.toStdString());

    // A plain text binds nothing; it puts back what the last one left.
    ASSERT_TRUE(XTestTyper::type(QStringLiteral(" ok")).ok());
    expected += QStringLiteral(" ok");
    EXPECT_EQ(xterm->waitFor(expected.toUtf8()).toStdString(), expected.toStdString());
    EXPECT_EQ(keymap(), before);
}

// konsole (Qt) gets the same texts whole.
TEST(TerminalTyping, KonsoleGetsEveryCharacter)
{
    X11_ONLY();
    auto konsole = test::TerminalPeer::start(test::TerminalPeer::Kind::konsole);
    ASSERT_TRUE(konsole && konsole->focusOnX11()) << "konsole did not start or take the focus";
    const QString text =
        QStringLiteral("Café naïve — “quoted” € ß 👍🏽 中文 עברית 👨‍👩‍👧");
    const Result<void> typed = XTestTyper::type(text);
    ASSERT_TRUE(typed.ok()) << typed.error().message.toStdString();
    EXPECT_EQ(konsole->waitFor(text.toUtf8()).toStdString(), text.toStdString());
}

class NativeWaylandTerminals : public ::testing::TestWithParam<test::TerminalPeer::Kind> {};

// Under sway, through the application's own typer: the virtual keyboard's keymap carries every
// character, so nothing is pasted into a terminal.
TEST_P(NativeWaylandTerminals, GetEveryCharacterThroughTheApplicationsTyper)
{
    if (!onSway) {
        GTEST_SKIP() << "a Wayland case: run with --sway";
    }
    auto terminal = test::TerminalPeer::start(GetParam(), {QStringLiteral("QT_QPA_PLATFORM=wayland")});
    ASSERT_TRUE(terminal) << "the terminal did not start";
    const QString text =
        QStringLiteral("Café naïve — “quoted” € ß 👍🏽 中文 עברית 👨‍👩‍👧");
    const Result<void> typed = DesktopPlatform(SessionDescription::fromEnvironment()).typer().service->insert(text);
    ASSERT_TRUE(typed.ok()) << typed.error().message.toStdString();
    EXPECT_EQ(terminal->waitFor(text.toUtf8()).toStdString(), text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Terminals, NativeWaylandTerminals,
                         ::testing::Values(test::TerminalPeer::Kind::foot, test::TerminalPeer::Kind::konsole),
                         [](const auto& info) {
                             return std::string(info.param == test::TerminalPeer::Kind::foot ? "foot" : "konsole");
                         });

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    vocalith::test::X11Environment::Options options;
    options.accessibilityBus = false;
    vocalith::onSway = vocalith::test::asksForSway(argc, argv);
    if (vocalith::onSway) {
        options.sway = vocalith::test::SwayCompositor::Options{};
    }
    return vocalith::test::runDesktopTests(argc, argv, options);
}
