#include "desktop/evdev/EvdevKeyCodes.h"

#include <libevdev/libevdev.h>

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

}  // namespace vocalith
