#pragma once

#include <cstddef>
#include <set>
#include <vector>

struct _XDisplay;

namespace vocalith {
class X11Display;
}

namespace vocalith::xtest {

// The server's keymap as read at the start of a text: each keycode's KeySyms.
struct Keymap {
    int minCode = 0;
    int maxCode = 0;
    int symsPerKeycode = 0;
    std::vector<unsigned long> syms;

    unsigned long at(int code, int index) const
    {
        return syms[static_cast<size_t>((code - minCode) * symsPerKeycode + index)];
    }
    std::vector<unsigned long> symsOf(int code) const
    {
        const auto begin = syms.begin() + (code - minCode) * symsPerKeycode;
        return {begin, begin + symsPerKeycode};
    }
    bool isUnbound(int code) const
    {
        for (int i = 0; i < symsPerKeycode; ++i) {
            if (at(code, i) != 0) {
                return false;
            }
        }
        return true;
    }
};

bool readKeymap(_XDisplay* dpy, Keymap& map);

// The key that types Shift_L, as Xlib would find it (first level first, then the lowest
// keycode), read from the keymap at hand rather than asked of the server again.
unsigned char shiftKeycode(const Keymap& keymap);

// The server's modifier map: eight rows (Shift, Lock, Control, Mod1..Mod5) of keycodes.
struct ModifierMap {
    int perRow = 0;
    std::vector<unsigned char> codes;  // row-major, 0 for an empty place
    std::set<int> all;                 // every keycode that is a modifier

    static ModifierMap read(_XDisplay* dpy);
};

// Keys the user holds and locked Caps Lock or a second layout group would change what the
// strokes produce: release the held modifiers and clear the locks for the text's duration.
class KeyboardStateNeutralizer {
public:
    KeyboardStateNeutralizer(_XDisplay* dpy, const std::set<int>& modifiers);
    void restore();

private:
    _XDisplay* m_dpy;
    unsigned m_lockedMods = 0;
    unsigned m_lockedGroup = 0;
    bool m_haveXkb = false;
};

// Whether the user holds a modifier key now: a key pressed with it would be a shortcut.
bool modifierHeld(_XDisplay* dpy, const std::set<int>& modifiers);

// For the text's duration the typer holds a passive grab on the modifiers that make shortcuts
// (Control, Alt, Super, AltGr: not Shift, which the typer presses itself). Between the check
// for held modifiers and the key it guards, a press of one of them then takes the keyboard for
// the typer until it is let go, and the key goes to the typer rather than becoming a shortcut
// in the application. A modifier another client already grabs stays unguarded.
class ShortcutModifierGrab {
public:
    ShortcutModifierGrab(X11Display& display, const ModifierMap& mods, unsigned char shiftCode);
    ~ShortcutModifierGrab();
    ShortcutModifierGrab(const ShortcutModifierGrab&) = delete;
    ShortcutModifierGrab& operator=(const ShortcutModifierGrab&) = delete;

private:
    _XDisplay* m_dpy;
    std::vector<unsigned char> m_codes;
};

}  // namespace vocalith::xtest
