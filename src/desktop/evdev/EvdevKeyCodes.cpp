/*
 * Translates between key names and evdev codes with libevdev's name table, adding or cutting the
 * "KEY_" prefix and changing case.
 */
#include "desktop/evdev/EvdevKeyCodes.h"

#include <libevdev/libevdev.h>

#include <cstring>

namespace vocalith {

int evdevKeyCode(const QString& name)
{
    if (name.isEmpty()) {
        return -1;
    }
    const QByteArray evdevName = "KEY_" + name.toUpper().toLatin1();
    const int code = libevdev_event_code_from_name(EV_KEY, evdevName.constData());
    return code >= 0 ? code : -1;
}

QString evdevKeyName(int code)
{
    const char* name = code >= 0 ? libevdev_event_code_get_name(EV_KEY, static_cast<unsigned>(code)) : nullptr;
    // EV_KEY also covers buttons, whose names begin with "BTN_"; they give an empty name.
    if (name == nullptr || std::strncmp(name, "KEY_", 4) != 0) {
        return {};
    }
    return QString::fromLatin1(name + 4).toLower();
}

}  // namespace vocalith
