/*
 * Tells which process or window class has the X input focus. Each question opens its own
 * connection, finds the focus window and passes it, then its ancestors in turn, to a small reader
 * until one yields a value. The walk is needed because the focus can sit on an inner window while
 * the property is on an outer one.
 */
#include "desktop/x11/X11FocusedProcess.h"

#include "desktop/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <functional>

namespace vocalith {

namespace {

std::optional<long> windowProcessId(Display* dpy, Window window, Atom pidAtom)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    // Reads one 32-bit item. The call also succeeds when the property is missing, so type, format
    // and count must be checked as well.
    if (XGetWindowProperty(dpy, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) ==
            Success &&
        type == XA_CARDINAL && format == 32 && count == 1 && data) {
        // Xlib delivers format 32 items as longs, whatever the size of a long, so the cast is not
        // to a 32-bit type.
        pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) {
        XFree(data);
    }
    return pid;
}

// What `read` finds on the window with the X input focus or its nearest ancestor.
template <typename T>
std::optional<T> fromFocusedWindow(const QString& displayName,
                                   const std::function<std::optional<T>(X11Display&, Window)>& read)
{
    X11Display display(displayName);
    if (!display.isOpen()) {
        return std::nullopt;
    }
    Display* dpy = display.get();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(dpy, &focus, &revert);
    const Window root = DefaultRootWindow(dpy);
    std::optional<T> found;
    // PointerRoot is a special value and no window. At most 32 windows are read, and a vanished
    // one ends the walk because parentOf gives None.
    for (int depth = 0; !found && focus != None && focus != PointerRoot && focus != root && depth < 32; ++depth) {
        found = read(display, focus);
        focus = display.parentOf(focus);
    }
    X11Display::takeLastError();  // a window that went away meanwhile
    return found;
}

}  // namespace

std::optional<long> focusedWindowProcessId(const QString& displayName)
{
    return fromFocusedWindow<long>(displayName, [](X11Display& display, Window window) {
        return windowProcessId(display.get(), window, XInternAtom(display.get(), "_NET_WM_PID", False));
    });
}

std::optional<std::pair<QString, QString>> focusedWindowClass(const QString& displayName)
{
    return fromFocusedWindow<std::pair<QString, QString>>(
        displayName, [](X11Display& display, Window window) -> std::optional<std::pair<QString, QString>> {
            XClassHint hint = {};
            if (!XGetClassHint(display.get(), window, &hint)) {
                return std::nullopt;
            }
            std::pair found{QString::fromLocal8Bit(hint.res_name), QString::fromLocal8Bit(hint.res_class)};
            // The caller owns both strings; the QStrings above hold converted copies.
            XFree(hint.res_name);
            XFree(hint.res_class);
            return found;
        });
}

}  // namespace vocalith
