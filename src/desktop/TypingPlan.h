#pragma once

#include <QString>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace vocalith {

// An X keysym number (xkbcommon uses the same numbering).
using Keysym = std::uint32_t;

// Where a keysym sits on a key: its plain level, or the level Shift reaches.
enum class KeyLevel : std::uint8_t { plain, shift };

// What a typing back end tells the planner about the keyboard it types with.
struct KeymapFacts {
    // Keysyms some key already produces, and at which level.
    std::unordered_map<Keysym, KeyLevel> direct;
    // Keys that carry nothing and can be bound to any keysym, slots 0 to spareSlots - 1. A back
    // end with a keymap of its own offers as many slots as its clients read (XWayland: 247) and
    // no direct keysyms.
    int spareSlots = 0;
    // Keys that may be lent when no slot is spare, each with the keysyms it carries now; key k
    // becomes slot spareSlots + k.
    std::vector<std::vector<Keysym>> lendableKeys;
    // Whether the client translates the keys it has not handled yet with the bindings current
    // when it handles them (X11): then a slot may change only after the keys typed on it were
    // handled, and keys may go to a new binding only once the client has taken it.
    bool rebindingNeedsWait = true;
    // Whether characters no key types may go through the clipboard when no slot is available.
    bool canPaste = false;
};

enum class TypingRefusal : std::uint8_t { noFreeSlot };
QString description(TypingRefusal refusal);

// The steps of a plan; an executor carries them out in order.
namespace step {

// Press and release a key the keymap has, holding Shift for the shifted level.
struct Press {
    Keysym keysym = 0;
    KeyLevel level = KeyLevel::plain;
    friend bool operator==(const Press&, const Press&) = default;
};

// Press and release the key behind a slot; the slot carries `keysym` at that moment.
struct PressSlot {
    int slot = 0;
    Keysym keysym = 0;
    friend bool operator==(const PressSlot&, const PressSlot&) = default;
};

struct SlotBinding {
    int slot = 0;
    Keysym keysym = 0;
    friend bool operator==(const SlotBinding&, const SlotBinding&) = default;
};

// Bind these slots (both levels of their keys) to these keysyms, as one keymap change.
struct Bind {
    std::vector<SlotBinding> bindings;
    friend bool operator==(const Bind&, const Bind&) = default;
};

enum class Until : std::uint8_t {
    keysHandled,    // the client has handled every key and paste sent so far
    bindingsTaken,  // the client will read the next key with the bindings changed last
};

struct Wait {
    Until until = Until::keysHandled;
    friend bool operator==(const Wait&, const Wait&) = default;
};

// Put back every binding the plan changed, and the clipboard if it pasted.
struct Restore {
    friend bool operator==(const Restore&, const Restore&) = default;
};

// Put `text` on the clipboard and send the paste chord.
struct Paste {
    QString text;
    friend bool operator==(const Paste&, const Paste&) = default;
};

// The text cannot be typed; a refusing plan has no other step.
struct Refuse {
    TypingRefusal reason = TypingRefusal::noFreeSlot;
    friend bool operator==(const Refuse&, const Refuse&) = default;
};

}  // namespace step

using TypingStep =
    std::variant<step::Press, step::PressSlot, step::Bind, step::Wait, step::Restore, step::Paste, step::Refuse>;

struct TypingPlan {
    std::vector<TypingStep> steps;

    // The refusal when the plan is one, else null.
    const step::Refuse* refusal() const;

    friend bool operator==(const TypingPlan&, const TypingPlan&) = default;
};

// One line per step, for test failures and debug logs.
std::string describe(const TypingStep& step);
std::string describe(const TypingPlan& plan);
std::ostream& operator<<(std::ostream& out, const TypingPlan& plan);

}  // namespace vocalith
