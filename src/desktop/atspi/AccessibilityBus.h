#pragma once

namespace vocalith {

// The desktop's accessibility bus as the session bus announces it (org.a11y.Bus).
struct AccessibilityBusStatus {
    bool present = false;  // a launcher owns org.a11y.Bus
    bool enabled = false;  // org.a11y.Status IsEnabled: applications expose their text
};

AccessibilityBusStatus accessibilityBusStatus();
// Sets IsEnabled; applications started afterwards expose their text. False when refused.
bool enableAccessibilityBus();

}  // namespace vocalith
