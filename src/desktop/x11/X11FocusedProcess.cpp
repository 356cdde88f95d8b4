#include "desktop/x11/X11FocusedProcess.h"

#include "desktop/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace vocalith {

namespace {

std::optional<long> windowProcessId(Display* dpy, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) ==
            Success &&
        type == XA_CARDINAL && format == 32 && count == 1 && data) {
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) {
        XFree(data);
    }
    return pid;
}

}  // namespace

std::optional<long> focusedWindowProcessId(const QString& displayName)
{
    X11Display display(displayName);
    if (!display.isOpen()) {
        return std::nullopt;
    }
    Display* dpy = display.get();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    const Window root = DefaultRootWindow(dpy);
    for (int depth = 0; focus != None && focus != PointerRoot && focus != root && depth < 32; ++depth) {
        if (const auto pid = windowProcessId(dpy, focus, pidAtom)) {
            return pid;
        }
        focus = display.parentOf(focus);
    }
    return std::nullopt;
}

}  // namespace vocalith
