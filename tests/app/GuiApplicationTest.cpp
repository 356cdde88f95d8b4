// The application object of a Wayland session with XWayland: its windows on XWayland, its
// event loop without GLib, and neither choice passed on to the programs it starts.
#include "app/GuiApplication.h"
#include "X11Environment.h"

#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdio>

namespace vocalith {
namespace {

std::unique_ptr<QApplication> application;

TEST(GuiApplication, RunsOnXWaylandWithoutGLibAndLeavesTheChoicesToItsChildren)
{
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // Qt's own dispatcher: the idle figures (no wake-ups) are taken with it.
    EXPECT_FALSE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"));
    QProcess child;
    child.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral("echo \"[${QT_QPA_PLATFORM-unset}] [${QT_NO_GLIB-unset}]\"")});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.readAllStandardOutput().trimmed(), QByteArray("[unset] [unset]"));
}

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    QString error;
    auto desktop = vocalith::test::X11Environment::start(&error);
    if (!desktop) {
        std::fprintf(stderr, "cannot start the test desktop: %s\n", qPrintable(error));
        return 1;
    }
    // A Wayland session whose X display is XWayland's, as the user's session starts the
    // application: with no QT_QPA_PLATFORM (Qt would otherwise go for the Wayland display).
    qputenv("XDG_SESSION_TYPE", "wayland");
    qputenv("WAYLAND_DISPLAY", "wayland-vocalith-test-none");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("QT_NO_GLIB");
    int status = 0;
    {
        vocalith::application = vocalith::createGuiApplication(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
        vocalith::application.reset();
    }
    desktop.reset();
    return status;
}
