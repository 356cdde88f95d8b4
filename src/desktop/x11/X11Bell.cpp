#include "desktop/x11/X11Bell.h"

#include "desktop/x11/X11Display.h"

#include <X11/Xlib.h>

namespace vocalith {

void ringX11Bell()
{
    X11Display display;
    if (display.isOpen()) {
        XBell(display.get(), 0);
        display.sync();
    }
}

}  // namespace vocalith
