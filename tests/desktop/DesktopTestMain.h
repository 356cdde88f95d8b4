#pragma once

// The main of a test program on a private desktop: an X display, or a headless sway with
// XWayland when the program runs with --sway.
#include "X11Environment.h"

#include "desktop/wayland/VirtualKeyboardTyper.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace vocalith::test {

inline bool asksForSway(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (QString::fromLocal8Bit(argv[i]) == QLatin1String("--sway")) {
            return true;
        }
    }
    return false;
}

// Starts the desktop, runs every test, ends the desktop. Under sway the seat has no keyboard, and
// no window the keyboard focus, until one exists: the virtual keyboard is made first, as the
// application makes it at start. `started` sees the desktop before the tests run.
inline int runDesktopTests(int argc, char** argv, const X11Environment::Options& options,
                           const std::function<void(X11Environment&)>& started = {})
{
    QString error;
    auto env = X11Environment::start(options, &error);
    if (!env) {
        std::fprintf(stderr, "cannot start the test desktop: %s\n", qPrintable(error));
        return 1;
    }
    if (started) {
        started(*env);
    }
    if (options.sway) {
        if (const auto prepared = VirtualKeyboardTyper::prepare({}); !prepared.ok()) {
            std::fprintf(stderr, "no virtual keyboard: %s\n", qPrintable(prepared.error().message));
            return 1;
        }
    }
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    env.reset();
    return status;
}

}  // namespace vocalith::test
