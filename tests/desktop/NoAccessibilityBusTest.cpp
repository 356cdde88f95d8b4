// A desktop whose session has no accessibility bus.
#include "LogCapture.h"
#include "X11Environment.h"
#include "desktop/AccessibilitySelectionReader.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/atspi/AccessibilityBus.h"
#include "desktop/atspi/AtspiBridge.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace vocalith {
namespace {

TEST(NoAccessibilityBus, SelectionIsNoneAndAccessibilityIsDenied)
{
    test::LogCapture log(QStringLiteral("SelectionDetector"));
    EXPECT_EQ(AccessibilitySelectionReader().readSelectedText(), std::nullopt);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("ERROR Selection detection skipped: Accessibility trust unavailable")});

    // Even asked directly, the bridge answers none instead of waiting for a bus.
    EXPECT_FALSE(AtspiBridge::shared().focusedElement());
    EXPECT_FALSE(accessibilityBusStatus().present);
    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    EXPECT_FALSE(desktop.hasAccessibility());
    EXPECT_TRUE(desktop.typing().available);  // typing itself still works
    EXPECT_FALSE(enableAccessibilityBus());
}

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    QString error;
    auto env = vocalith::test::X11Environment::start({.accessibilityBus = false}, &error);
    if (!env) {
        std::fprintf(stderr, "cannot start the test desktop: %s\n", qPrintable(error));
        return 1;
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
