// KDE Plasma on Wayland: a headless kwin_wayland with XWayland, the desktop portal with its KDE
// back end on a private session bus (its RemoteDesktop asks nothing before a keyboard-only
// session), and a native Wayland GTK field in another process.
#include "PortalTypingCheck.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/FnKeyMonitor.h"
#include "desktop/portal/GlobalShortcutsKeySource.h"
#include "desktop/portal/PortalTyper.h"
#include "desktop/portal/RemoteDesktopSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace vocalith {
namespace {

using test::TextFieldPeer;
using State = RemoteDesktopSession::State;

test::X11Environment* environment = nullptr;

DesktopPlatform platform()
{
    return DesktopPlatform(SessionDescription::fromEnvironment());
}

void ensureGranted()
{
    RemoteDesktopSession& session = RemoteDesktopSession::shared();
    if (session.status().state != State::granted) {
        session.start();
        ASSERT_EQ(session.waitWhileAsking(30000), State::granted) << session.status().detail.toStdString();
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
    EXPECT_EQ(RemoteDesktopSession::probe().portalVersion, 1);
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
    ensureGranted();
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

class KdePortalTyping : public ::testing::TestWithParam<test::NamedText> {};

// The layout's characters typed, the rest pasted; what the person had copied comes back.
TEST_P(KdePortalTyping, ArrivesExactlyAndTheClipboardComesBack)
{
    ensureGranted();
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
    ensureGranted();
    test::expectTypedAndFormatsBack(GetParam(), typerOptions(), &test::holdOnWayland, &test::wlPasteAs);
}

INSTANTIATE_TEST_SUITE_P(Held, KdePortalClipboard, ::testing::ValuesIn(test::heldContents()), test::heldContentName);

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
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    env.reset();
    return status;
}
