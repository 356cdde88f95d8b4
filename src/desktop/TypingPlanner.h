#pragma once

#include "desktop/TypingPlan.h"

#include <QString>

namespace vocalith {

// The keysym that types scalar `c` when `next` follows it: Return for a line break (LF or a
// lone CR), Tab for a tab, the Latin-1 keysym for printable Latin-1, the Unicode keysym
// (0x01000000 + c) for the rest. A CR LF pair makes one line break: the CR gets its Unicode
// keysym, which types nothing.
Keysym keysymFor(char32_t c, char32_t next);

// The text as it is typed, of a transcript or any other text from outside: a CR LF pair and a
// lone CR become LF; control characters (C0 and C1, ESC and DEL included) other than tab and
// line break, and the invisible bidirectional overrides and isolates (U+202A to U+202E, U+2066
// to U+2069) are dropped; an unpaired surrogate becomes U+FFFD. Typed, a control character can be a shortcut and an
// override hides what the text says; on the clipboard the same text goes as it would have been typed.
QString typableText(const QString& text);

// The part of `text` a plan for it has not typed after its first `stepsDone` steps, from the
// character the next key or paste would have typed: what the clipboard takes when an executor
// stops there.
QString untypedRest(const QString& text, const TypingPlan& plan, size_t stepsDone);

// Decides how `text` is typed on a keyboard with these facts. Keysyms a key has are pressed
// directly; the others are bound to slots a batch at a time, each batch for the longest stretch
// of text whose missing keysyms fit on the slots together, with waits around every rebinding
// and before the bindings are restored when the facts ask for them. Without a slot the missing
// characters are pasted when the back end can, else the plan is a refusal.
// Only typableText(text) is typed: every Press and PressSlot types its next character, every
// Paste its next characters.
TypingPlan planTyping(const QString& text, const KeymapFacts& facts);

}  // namespace vocalith
