// A desktop whose session has no accessibility bus.
#include "DesktopTestMain.h"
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
    return vocalith::test::runDesktopTests(argc, argv, {.accessibilityBus = false});
}
