#pragma once

// The keyboards the typing planner is tried on: X11 layouts with and without spare keycodes,
// a back end with a keymap of its own, and one that pastes what the layout lacks.
#include "desktop/TypingPlan.h"

#include <string>

namespace vocalith::test {

constexpr Keysym returnKey = 0xFF0D;
constexpr Keysym tabKey = 0xFF09;

// A US layout as X11 reports it, with this many unbound keycodes.
inline KeymapFacts usKeyboard(int spareSlots)
{
    KeymapFacts facts;
    for (const char c : std::string("`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./ ")) {
        facts.direct[static_cast<Keysym>(c)] = KeyLevel::plain;
    }
    for (const char c : std::string("~!@#$%^&*()_+QWERTYUIOP{}|ASDFGHJKL:\"ZXCVBNM<>?")) {
        facts.direct[static_cast<Keysym>(c)] = KeyLevel::shift;
    }
    facts.direct[returnKey] = KeyLevel::plain;
    facts.direct[tabKey] = KeyLevel::plain;
    facts.spareSlots = spareSlots;
    return facts;
}

// A US layout with every keycode bound: keys must be lent. The q key carries q and Q.
inline KeymapFacts usKeyboardToLend()
{
    KeymapFacts facts = usKeyboard(0);
    facts.lendableKeys = {{'q', 'Q'}, {0xFFCA /* F13 */}, {0xFFCB, 0xFFCB}, {0xFFCC}, {0xFFCD}, {0xFFCE}};
    return facts;
}

// A back end with a keymap of its own (a Wayland virtual keyboard): every character on a slot.
inline KeymapFacts ownKeymap(int slotCount)
{
    KeymapFacts facts;
    facts.spareSlots = slotCount;
    facts.rebindingNeedsWait = false;
    return facts;
}

// The RemoteDesktop portal: the active layout's keys, the rest through the clipboard.
inline KeymapFacts layoutAndClipboard()
{
    KeymapFacts facts = usKeyboard(0);
    facts.canPaste = true;
    return facts;
}

}  // namespace vocalith::test
