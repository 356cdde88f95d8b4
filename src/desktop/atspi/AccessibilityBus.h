#pragma once

#include "core/DesktopInterfaces.h"

namespace vocalith {

AccessibilityBusStatus accessibilityBusStatus();
// The accessibility bus's address (AT_SPI_BUS_ADDRESS, else the launcher's); empty without one.
QString accessibilityBusAddress();
// Sets IsEnabled; applications started afterwards expose their text. False when refused.
bool enableAccessibilityBus();

}  // namespace vocalith
