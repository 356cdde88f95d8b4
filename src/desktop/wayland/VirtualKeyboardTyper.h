#pragma once

#include "core/Result.h"
#include "desktop/TypingPlan.h"

#include <QString>

#include <functional>
#include <vector>

namespace vocalith {

// Types Unicode text into the focused Wayland window through a virtual keyboard
// (zwp_virtual_keyboard_v1, offered by wlroots compositors). The keyboard carries a keymap of
// its own: every character of the text sits on a key of its own, so the user's layout is never
// consulted or changed and any text arrives as it is. One keyboard per compositor is kept for
// the life of the process: the seat loses the first key of a new keyboard.
//
// XWayland clients read at most 247 keys of a keymap (X keycodes end at 255) and translate keys
// that arrive across a keymap change with the new one, so a text with more distinct characters
// is typed in batches, waiting around each change for the focused X application as on X11.
class VirtualKeyboardTyper {
public:
    struct Options {
        QString displayName;    // empty: $WAYLAND_DISPLAY
        QString x11Display;     // XWayland's, whose applications are waited for around keymap changes
        int settleMs = 100;     // pause around a keymap change in the middle of a text (XWayland)
        int slotLimit = 247;    // testing: use at most this many keys
        int timeoutMs = 5000;   // longest wait on the compositor
        int keysPerBurst = 24;  // characters sent before letting the client catch up
        int burstPauseUs = 1500;
        // Whether the focused window reads a key's character in 16 bits (Chromium and Electron
        // as native Wayland windows): the text is then typed up to the character cluster of the
        // first character such a window would cut or drop, and the rest pasted with Ctrl+V from
        // the data-control clipboard, the person's content put back after. Unset: none does.
        std::function<bool()> readsKeysIn16Bits = {};
        int pasteTimeoutMs = 3000;  // for the application to take the paste
    };

    // When typing stops part-way, `rest` (when given) receives what did not arrive.
    static Result<void> type(const QString& text, const Options& options, QString* rest = nullptr);

    // Where a window that reads keys in 16 bits needs the paste to begin in a typable text: the
    // start of the character cluster holding the first character beyond U+FFFF, joiner (U+200C,
    // U+200D) or variation selector (U+FE00 to U+FE0F); the text's length when there is none.
    static qsizetype pasteStart(const QString& typable);
    // Makes the kept keyboard now (at start), so that the seat has a keyboard before the first
    // dictation; `type` makes it when it is not there.
    static Result<void> prepare(const Options& options);

    // Whether the compositor offers a virtual keyboard; `reason` says why not, or which
    // compositor protocol serves.
    static bool isAvailable(const QString& displayName = {}, QString* reason = nullptr);

    // The keymap a keyboard whose key k (XKB keycode 9 + k) carries bindings[k] sends; 0 leaves
    // a key without a symbol.
    static QByteArray keymapText(const std::vector<Keysym>& bindings);
};

}  // namespace vocalith
