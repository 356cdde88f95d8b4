// Typing on GNOME: a headless mutter with XWayland, the desktop portal with its GNOME back end
// on a private session bus, the consent dialog answered through the accessibility bus, and a
// native Wayland GTK field in another process.
#include "BrowserPeer.h"
#include "DesktopTestMain.h"
#include "PortalTypingCheck.h"
#include "TerminalPeer.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "desktop/DesktopErrors.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/PasteTarget.h"
#include "desktop/portal/PortalTyper.h"
#include "desktop/portal/RemoteDesktopSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace vocalith {
namespace {

using test::TextFieldPeer;
using State = RemoteDesktopSession::State;

test::X11Environment* environment = nullptr;
QString layout = QStringLiteral("us");  // the desktop's; gnome-shell sets another

DesktopPlatform platform()
{
    return DesktopPlatform(SessionDescription::fromEnvironment());
}

// Starts the session and answers the dialog as a person would; the state it ends in.
State askAndAnswer(const char* answer)
{
    RemoteDesktopSession& session = RemoteDesktopSession::shared();
    if (session.status().state == State::granted) {
        session.close();
    }
    session.start();
    QByteArray output;
    const int status = test::ChildProcess::run(
        QStringLiteral("/usr/bin/python3"),
        {qEnvironmentVariable("VOCALITH_SOURCE_DIR") + QStringLiteral("/tests/desktop/peers/answer_consent_dialog.py"),
         QString::fromLatin1(answer), QStringLiteral("60")},
        90000, &output);
    EXPECT_EQ(status, 0) << output.toStdString();
    return session.waitWhileAsking(30000);
}

void ensureGranted()
{
    if (RemoteDesktopSession::shared().status().state != State::granted) {
        ASSERT_EQ(askAndAnswer("allow"), State::granted)
            << RemoteDesktopSession::shared().status().detail.toStdString();
    }
}

QString clipboardText()
{
    QByteArray output;
    if (test::ChildProcess::run(QStringLiteral("xclip"),
                                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-t"), QStringLiteral("UTF8_STRING")},
                                10000, &output) != 0) {
        return QStringLiteral("<nothing>");
    }
    return QString::fromUtf8(output);
}

PortalTyper::Options typerOptions()
{
    PortalTyper::Options options;
    options.x11Display = environment->display();
    return options;
}

// Typing allowed, and the seat's keyboard made: a headless seat has no keyboard, and no window
// the keyboard focus, until the session's first key has arrived; one more, in case the first went
// before the device was ready.
void ensureKeyboard()
{
    ensureGranted();
    for (const bool pressed : {true, false}) {
        ASSERT_TRUE(RemoteDesktopSession::shared().keysym(0xFFE1, pressed).ok());
    }
}

// The typer's options with the paste chord the focused window takes, as the application asks it.
PortalTyper::Options typerOptionsNamingTheTarget()
{
    PortalTyper::Options options = typerOptions();
    options.pasteTarget = [] {
        return focusedPasteTarget(environment->display(), qEnvironmentVariable("WAYLAND_DISPLAY"));
    };
    return options;
}

// The person says no: nothing is typed, and the failure says why and what to do.
TEST(GnomeConsent, ARefusalLeavesTypingToTheClipboardWithTheWayToAllowIt)
{
    ASSERT_EQ(askAndAnswer("deny"), State::refused);
    const Result<void> result = PortalTyper::type(QStringLiteral("not typed"), typerOptions());
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(TextInsertionServiceError::typingNotAllowed));
    EXPECT_TRUE(result.error().remedy.contains(QStringLiteral("Allow Vocalith to type")))
        << result.error().remedy.toStdString();
}

// GNOME 46 and later remember the consent (RemoteDesktop version 2): once the dialog has been
// answered, a new session (the application started again) is granted without it, and types.
TEST(GnomeConsent, IsAskedOnceWhereThePortalRemembersIt)
{
    if (RemoteDesktopSession::probe().portalVersion < 2) {
        GTEST_SKIP() << "RemoteDesktop version 1 (GNOME 43) remembers no consent: the dialog comes at every start";
    }
    ensureGranted();
    ASSERT_TRUE(QFile::exists(RemoteDesktopSession::restoreTokenPath()));
    RemoteDesktopSession& session = RemoteDesktopSession::shared();
    session.close();
    ASSERT_EQ(session.reopen(20000), State::granted) << "no one answers a dialog here";
    ensureKeyboard();
    test::expectTypedAndClipboardBack(QStringLiteral("typed without asking"), typerOptions(), &clipboardText);
}

TEST(GnomePlatform, ChoosesThePortalAndTheClipboardOnXWayland)
{
    const auto typer = platform().typer();
    EXPECT_EQ(typer.name, QStringLiteral("RemoteDesktop portal")) << typer.reason.toStdString();
    EXPECT_TRUE(platform().typesThroughPortal());
    EXPECT_TRUE(platform().typing().available) << platform().typing().reason.toStdString();
    EXPECT_GE(RemoteDesktopSession::probe().portalVersion, 1);  // 1 on Debian 12, 2 on Debian 13
}

// The plan is made from the desktop's layout, as XWayland's keyboard carries it once the seat
// has a keyboard (the session's first key makes it).
TEST(GnomePlatform, TheLayoutReadIsTheDesktops)
{
    ensureGranted();
    const QString probe = QStringLiteral("az ßü€@ é");
    const QString expected = layout == QLatin1String("de") ? QStringLiteral("é") : QStringLiteral("ßü€é");
    QString pasted;
    const QDeadlineTimer deadline(20000);
    do {
        const std::optional<KeymapFacts> facts = PortalTyper::layoutFacts(environment->display());
        ASSERT_TRUE(facts);
        pasted = PortalTyper::pastedCharacters(probe, *facts);
    } while (pasted != expected && !deadline.hasExpired() && (QThread::msleep(20), true));
    EXPECT_EQ(pasted.toStdString(), expected.toStdString());
}

class PortalTyping : public ::testing::TestWithParam<test::NamedText> {};

// The layout's characters typed, the rest pasted; what the person had copied comes back.
TEST_P(PortalTyping, ArrivesExactlyAndTheClipboardComesBack)
{
    ensureKeyboard();
    test::expectTypedAndClipboardBack(GetParam().text(), typerOptions(), &clipboardText);
}

INSTANTIATE_TEST_SUITE_P(Texts, PortalTyping,
                         ::testing::Values(test::NamedText{"TortureText", &test::tortureText},
                                           test::NamedText{"Ascii1000", &test::ascii1000}),
                         [](const auto& info) { return std::string(info.param.name); });

class PortalClipboard : public ::testing::TestWithParam<test::HeldContent> {};

// What the person had copied, in every format an X11 application offered it in, comes back
// after a dictation that pasted.
TEST_P(PortalClipboard, EveryFormatComesBackAfterAPaste)
{
    if (layout != QLatin1String("us")) {
        GTEST_SKIP() << "the clipboard is the same whatever the layout: the run with mutter's own checks it";
    }
    ensureGranted();
    const QString display = environment->display();
    test::expectTypedAndFormatsBack(
        GetParam(), typerOptions(),
        [&](test::ChildProcess& holder, const QList<PasteClipboard::Format>& formats) {
            return test::holdOnX11(holder, formats, display);
        },
        [&](const QByteArray& type) { return test::xclipAs(type, display); });
}

INSTANTIATE_TEST_SUITE_P(Held, PortalClipboard, ::testing::ValuesIn(test::heldContents()), test::heldContentName);

// Terminals read Ctrl+V as a control character and paste with Ctrl+Shift+V. gnome-terminal says
// it is one on the accessibility bus and gets that chord, konsole (native) by its application's
// name there; foot (native Wayland) says nothing
// anywhere, so no chord goes to it: the part the layout types arrives, and the rest comes back
// untyped, for the clipboard and the notice.
TEST(GnomeTerminals, EachGetsItsPasteChordOrNone)
{
    ensureKeyboard();
    const PortalTyper::Options options = typerOptionsNamingTheTarget();
    const QString text = QStringLiteral("Café — “dictated” 👍");
    {
        auto terminal = test::TerminalPeer::start(test::TerminalPeer::Kind::gnomeTerminal);
        ASSERT_TRUE(terminal) << "gnome-terminal did not start";
        const Result<void> result = PortalTyper::type(text, options);
        ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
        EXPECT_EQ(terminal->waitFor(text.toUtf8()).toStdString(), text.toStdString());
    }
    {
        auto terminal =
            test::TerminalPeer::start(test::TerminalPeer::Kind::konsole, {QStringLiteral("QT_QPA_PLATFORM=wayland")});
        ASSERT_TRUE(terminal) << "konsole did not start";
        const Result<void> result = PortalTyper::type(text, options);
        ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
        EXPECT_EQ(terminal->waitFor(text.toUtf8()).toStdString(), text.toStdString());
    }
    {
        auto terminal = test::TerminalPeer::start(test::TerminalPeer::Kind::foot);
        ASSERT_TRUE(terminal) << "foot did not start";
        QString rest;
        const Result<void> result = PortalTyper::type(text, options, &rest);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(rest.toStdString(), "é — “dictated” 👍");
        EXPECT_EQ(terminal->waitFor("Caf").toStdString(), "Caf");
    }
}

class GnomeBrowsers : public ::testing::TestWithParam<test::BrowserCase> {};

// Browsers as people start them, natively and under XWayland: the layout's characters typed,
// the rest pasted with the chord the window takes.
TEST_P(GnomeBrowsers, GetTheTextExactly)
{
    ensureKeyboard();
    auto browser = test::BrowserPeer::start(GetParam().browser, GetParam().platform);
    ASSERT_TRUE(browser) << test::browserName(GetParam().browser) << " did not start";
    const PortalTyper::Options options = typerOptionsNamingTheTarget();
    const QString text = QStringLiteral("Café naïve — “dictated” 👍🏽 👨‍👩‍👧 €");
    const Result<void> result = PortalTyper::type(text, options);
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_EQ(browser->waitFor(text).toStdString(), text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(Browsers, GnomeBrowsers, ::testing::ValuesIn(test::nativeAndXWaylandBrowsers()),
                         [](const auto& info) { return test::browserCaseName(info.param); });

}  // namespace
}  // namespace vocalith

// --shell-layout=L: gnome-shell with the XKB layout L instead of mutter alone.
int main(int argc, char** argv)
{
    vocalith::test::X11Environment::Options options;
    options.gnome = vocalith::test::MutterCompositor::Options{};
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(QLatin1String("--shell-layout="))) {
            options.gnome->shell = true;
            options.gnome->layout = argument.section(QLatin1Char('='), 1);
            vocalith::layout = options.gnome->layout;
        }
    }
    return vocalith::test::runDesktopTests(argc, argv, options,
                                           [](vocalith::test::X11Environment& env) { vocalith::environment = &env; });
}
