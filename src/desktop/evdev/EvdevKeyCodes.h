#pragma once

#include <QString>

namespace vocalith {

// The evdev code of a key named as in <linux/input-event-codes.h> without "KEY_", in any case
// ("rightctrl", "f13", "fn"); -1 when evdev knows no such key.
int evdevKeyCode(const QString& name);
// The name of a key's evdev code in lower case without "KEY_" ("rightctrl"); "" for codes that
// are no key (buttons) or unknown.
QString evdevKeyName(int code);

}  // namespace vocalith
