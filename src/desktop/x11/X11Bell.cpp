/*
 * Rings the bell over a connection opened for this one call.
 */
#include "desktop/x11/X11Bell.h"

#include "desktop/x11/X11Display.h"

#include <X11/Xlib.h>

namespace vocalith {

void ringX11Bell(const QString& displayName)
{
    X11Display display(displayName);
    if (display.isOpen()) {
        // Percent 0 means the keyboard's base volume.
        XBell(display.get(), 0);
        display.sync();
    }
}

}  // namespace vocalith
