/*
 * Opens a connection for this one call, reads the keyboard's keysym tables and current group
 * through XKB, and gathers into a set what each keycode gives. The result is a snapshot, so a
 * later layout switch needs a new call. Failures return nullopt and free the keyboard description
 * if it was fetched.
 */
#include "desktop/x11/X11ActiveLayout.h"

#include "desktop/x11/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace vocalith {

std::optional<std::unordered_set<Keysym>> activeLayoutKeysyms(const QString& displayName)
{
    X11Display display(displayName);
    if (!display.isOpen()) {
        return std::nullopt;
    }
    Display* dpy = display.get();
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy, &opcode, &event, &error, &major, &minor)) {
        return std::nullopt;
    }
    XkbStateRec state = {};
    XkbDescPtr keyboard = XkbGetMap(dpy, XkbKeySymsMask | XkbKeyTypesMask, XkbUseCoreKbd);
    if (!keyboard || XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) {
        if (keyboard) {
            XkbFreeKeyboard(keyboard, 0, True);
        }
        return std::nullopt;
    }
    std::unordered_set<Keysym> keysyms;
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        const int groups = XkbKeyNumGroups(keyboard, code);
        if (groups == 0) {
            continue;
        }
        // With group 1 active, a key that has two groups is read at group 1 and a key with one
        // group at 0.
        const int group = state.group < groups ? state.group : 0;  // XKB wraps a group a key lacks
        // A two-level key is read at levels 0 and 1, an eight-level key at 0 to 3.
        const int levels = std::min(4, static_cast<int>(XkbKeyGroupWidth(keyboard, code, group)));
        for (int level = 0; level < levels; ++level) {
            const KeySym keysym = XkbKeySymEntry(keyboard, code, level, group);
            if (keysym != NoSymbol) {
                keysyms.insert(static_cast<Keysym>(keysym));
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return keysyms;
}

}  // namespace vocalith
