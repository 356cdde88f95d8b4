// The window tests run on their own X display and session bus, inside a QApplication.
#include "DisplaySession.h"

#include <QApplication>

#include <cstdio>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    vocalith::test::DisplaySession session;
    vocalith::test::DisplaySession::Options options;
    options.secondScreen = true;
    if (!session.start(options)) {
        std::fprintf(stderr, "cannot start the test display: %s\n", session.error().c_str());
        return 1;
    }
    // The software scene graph renders the same everywhere and starts no render thread.
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QSG_RENDER_LOOP", "basic");
#ifdef VOCALITH_UI_TEST_ACCESSIBILITY_BUS
    // On the accessibility bus from the start, as under a screen reader.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
#endif
    int result = 0;
    {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    }
    return result;
}

// The tests run xdotool through QProcess from a process that already has Qt's threads; the
// child only execs, so ThreadSanitizer need not stop it.
extern "C" const char* __tsan_default_options()
{
    return "die_after_fork=0";
}
