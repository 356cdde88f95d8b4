#pragma once

#include <QString>

namespace vocalith {

// The evdev code of a key named as in <linux/input-event-codes.h> without "KEY_", in any case
// ("rightctrl", "f13", "fn"); -1 when evdev knows no such key.
int evdevKeyCode(const QString& name);

}  // namespace vocalith
