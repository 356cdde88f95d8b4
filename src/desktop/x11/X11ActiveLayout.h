#pragma once

#include "desktop/TypingPlan.h"

#include <QString>

#include <optional>
#include <unordered_set>

namespace vocalith {

// The keysyms the active layout group of an X display's keyboard types, on the levels a
// compositor reaches for a keysym by itself (plain, Shift, AltGr, Shift+AltGr). Under a Wayland
// compositor XWayland's keyboard carries the compositor's keymap and group. None when the
// display or its XKB map cannot be read.
std::optional<std::unordered_set<Keysym>> activeLayoutKeysyms(const QString& displayName);

}  // namespace vocalith
