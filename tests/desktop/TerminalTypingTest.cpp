// Typing into terminals as people run them. A terminal reads its keys on its own time and, unlike
// GTK and Qt windows, xterm answers no _NET_WM_PING, so nothing says when it has read a keymap
// change; the text must arrive all the same. What arrives is read back from the terminal's own
// tty: the shell in it copies its raw input to a file.
#include "TerminalPeer.h"
#include "X11Environment.h"

#include "core/Result.h"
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

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    vocalith::test::X11Environment::Options options;
    options.accessibilityBus = false;
    auto env = vocalith::test::X11Environment::start(options, &error);
    if (!env) {
        std::fprintf(stderr, "cannot start the test display: %s\n", qPrintable(error));
        return 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    env.reset();
    return status;
}
