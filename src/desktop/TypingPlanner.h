#pragma once

#include "desktop/TypingPlan.h"

#include <QString>

namespace vocalith {

// The keysym that types scalar `c` when `next` follows it: Return for a line break (LF or a
// lone CR), Tab for a tab, the Latin-1 keysym for printable Latin-1, the Unicode keysym
// (0x01000000 + c) for the rest. A CR LF pair makes one line break: the CR gets its Unicode
// keysym, which types nothing.
Keysym keysymFor(char32_t c, char32_t next);

// Decides how `text` is typed on a keyboard with these facts. Keysyms a key has are pressed
// directly; the others are bound to slots a batch at a time, each batch for the longest stretch
// of text whose missing keysyms fit on the slots together, with waits around every rebinding
// and before the bindings are restored when the facts ask for them. Without a slot the missing
// characters are pasted when the back end can, else the plan is a refusal.
TypingPlan planTyping(const QString& text, const KeymapFacts& facts);

}  // namespace vocalith
