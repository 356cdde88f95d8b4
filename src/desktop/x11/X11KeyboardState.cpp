/*
 * Reads the keyboard's mapping and state, and shields synthetic key strokes from the keys and
 * locks the user has active. The keymap gives the Shift keycode and the modifier map gives the
 * modifier keycodes, which the other helpers take as arguments. Those release held modifiers and
 * clear locks, check for held modifiers, or grab the shortcut ones.
 */
#include "desktop/x11/X11KeyboardState.h"

#include "desktop/x11/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

namespace vocalith::xtest {

bool readKeymap(Display* dpy, Keymap& map)
{
    XDisplayKeycodes(dpy, &map.minCode, &map.maxCode);
    KeySym* syms =
        XGetKeyboardMapping(dpy, static_cast<KeyCode>(map.minCode), map.maxCode - map.minCode + 1, &map.symsPerKeycode);
    if (!syms) {
        return false;
    }
    // One row of symsPerKeycode entries per keycode: codes 8 to 255 with 7 symbols each make 248 *
    // 7 = 1736 entries. Keymap::at relies on this layout.
    map.syms.assign(syms, syms + (map.maxCode - map.minCode + 1) * map.symsPerKeycode);
    XFree(syms);
    return map.symsPerKeycode > 0;
}

KeyCode shiftKeycode(const Keymap& keymap)
{
    for (int level = 0; level < keymap.symsPerKeycode; ++level) {
        for (int code = keymap.minCode; code <= keymap.maxCode; ++code) {
            if (keymap.at(code, level) == XK_Shift_L) {
                return static_cast<KeyCode>(code);
            }
        }
    }
    // 0 means not found; real keycodes start at 8.
    return 0;
}

ModifierMap ModifierMap::read(Display* dpy)
{
    ModifierMap map;
    XModifierKeymap* mods = XGetModifierMapping(dpy);
    if (!mods) {
        return map;
    }
    map.perRow = mods->max_keypermod;
    map.codes.assign(mods->modifiermap, mods->modifiermap + 8 * mods->max_keypermod);
    XFreeModifiermap(mods);
    // Rows are padded with 0, which must not get into the set as if it were a key.
    for (const KeyCode code : map.codes) {
        if (code != 0) {
            map.all.insert(code);
        }
    }
    return map;
}

KeyboardStateNeutralizer::KeyboardStateNeutralizer(Display* dpy, const std::set<int>& modifiers) : m_dpy(dpy)
{
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    for (const int code : modifiers) {
        // The server reports one bit per keycode: code 50 is bit 2 of byte 6.
        if (keys[code / 8] & (1 << (code % 8))) {
            XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), False, CurrentTime);
        }
    }
    int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    // Without XKB the held keys have still been released, but the locks stay as they are and
    // restore() does nothing.
    if (!XkbQueryExtension(dpy, &opcode, &event, &error, &major, &minor)) {
        return;
    }
    XkbStateRec state = {};
    if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) {
        return;
    }
    m_lockedMods = state.locked_mods;
    m_lockedGroup = state.locked_group;
    m_haveXkb = true;
    if (m_lockedMods) {
        // The first mask picks the modifiers to change and the second gives their new state, so
        // only the locks found on are cleared.
        XkbLockModifiers(dpy, XkbUseCoreKbd, m_lockedMods, 0);
    }
    if (m_lockedGroup) {
        XkbLockGroup(dpy, XkbUseCoreKbd, 0);
    }
}

// Puts back the locks only; keys released by the constructor are not pressed again. There is no
// destructor to do this, so the owner has to call it, and a second call has no effect.
void KeyboardStateNeutralizer::restore()
{
    if (!m_haveXkb) {
        return;
    }
    if (m_lockedMods) {
        XkbLockModifiers(m_dpy, XkbUseCoreKbd, m_lockedMods, m_lockedMods);
    }
    if (m_lockedGroup) {
        XkbLockGroup(m_dpy, XkbUseCoreKbd, m_lockedGroup);
    }
    m_haveXkb = false;
}

bool modifierHeld(Display* dpy, const std::set<int>& modifiers)
{
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    return std::any_of(modifiers.begin(), modifiers.end(),
                       [&](int code) { return (keys[code / 8] & (1 << (code % 8))) != 0; });
}

ShortcutModifierGrab::ShortcutModifierGrab(X11Display& display, const ModifierMap& mods, KeyCode shiftCode)
    : m_dpy(display.get())
{
    const Window root = DefaultRootWindow(m_dpy);
    for (const int row : {ControlMapIndex, Mod1MapIndex, Mod3MapIndex, Mod4MapIndex, Mod5MapIndex}) {
        for (int i = 0; i < mods.perRow; ++i) {
            // With perRow 4, Control (row 2) takes places 8 to 11. The same keycode may stand in
            // several rows but is grabbed once.
            const KeyCode code = mods.codes[static_cast<size_t>(row * mods.perRow + i)];
            if (code != 0 && code != shiftCode && std::find(m_codes.begin(), m_codes.end(), code) == m_codes.end()) {
                XGrabKey(m_dpy, code, AnyModifier, root, False, GrabModeAsync, GrabModeAsync);
                m_codes.push_back(code);
            }
        }
    }
    // Waits for the server's answer to the grabs, so that a refusal is cleared here and not
    // mistaken for the error of a later request.
    display.sync();
    X11Display::takeLastError();  // a grab another client holds: that key stays unguarded
}

// Uses the raw connection, so the X11Display must outlive the grab.
ShortcutModifierGrab::~ShortcutModifierGrab()
{
    const Window root = DefaultRootWindow(m_dpy);
    for (const KeyCode code : m_codes) {
        XUngrabKey(m_dpy, code, AnyModifier, root);
    }
    XFlush(m_dpy);
}

}  // namespace vocalith::xtest
