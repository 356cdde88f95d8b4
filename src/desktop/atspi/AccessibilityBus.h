#pragma once

#include "core/DesktopInterfaces.h"

namespace vocalith {

AccessibilityBusStatus accessibilityBusStatus();
// Sets IsEnabled; applications started afterwards expose their text. False when refused.
bool enableAccessibilityBus();

}  // namespace vocalith
