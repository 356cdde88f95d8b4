#pragma once

#include "core/Result.h"
#include "desktop/PasteTarget.h"
#include "desktop/TypingPlan.h"
#include "desktop/portal/RemoteDesktopSession.h"

#include <QString>

#include <functional>
#include <optional>

namespace vocalith {

// Types text through the RemoteDesktop portal's keyboard, carrying out the typing planner's
// plan. The portal sends keysyms through the compositor's active layout and silently drops one
// the layout lacks, so the plan is made from that layout (read from XWayland's keyboard, which
// carries the compositor's keymap once the seat has a keyboard): the text is typed up to the
// first character the layout lacks, the rest is pasted with one paste chord from a clipboard we
// own (through data-control where the compositor offers it, KDE; else on XWayland, GNOME), and
// the person's clipboard is put back afterwards, every format it held. Keys are paced so that the compositor and
// the client keep up, after a warm-up key (the first keys of a fresh portal keyboard are lost).
class PortalTyper {
public:
    struct Options {
        QString x11Display;                       // XWayland: the layout, and the clipboard without data-control
        QString waylandDisplay;                   // the clipboard through data-control, where offered
        RemoteDesktopSession* session = nullptr;  // null: the process's
        int keyPaceMicroseconds = 1000;
        int warmUpMs = 20;
        int clipboardSaveMs = 2000;  // for reading every format of the person's clipboard
        int clipboardCopyMs = 3000;  // for the compositor's own copy of a new clipboard content
        int pasteTimeoutMs = 3000;   // for the application to take a paste
        int pasteSettleMs = 40;      // after it took it, before the next key
        int pasteShownMs = 1500;     // for a field that can be read back to show the paste
        // For a session made again when the last one ended (a restarted portal): without a
        // dialog (KDE) it is there well within this; a dialog left unanswered sends the text to
        // the clipboard.
        int reopenTimeoutMs = 5000;
        // What the focused window is: a terminal takes Ctrl+Shift+V, an application Ctrl+V, and a
        // window nothing identifies no chord (the rest of the text goes to the clipboard with a
        // notice). Unset: an application.
        std::function<PasteTarget()> pasteTarget = {};
    };

    // When typing stops part-way, `rest` (when given) receives what did not arrive: the text
    // after the keys the portal took and the paste the application took.
    static Result<void> type(const QString& text, const Options& options, QString* rest = nullptr);

    // What the person can do when typing is not possible in this state (for the notice).
    static QString remedyFor(RemoteDesktopSession::State state);

    // What the planner is told about the active layout; none when it cannot be read.
    static std::optional<KeymapFacts> layoutFacts(const QString& x11Display);
    // The characters of `text` that would be pasted rather than typed with these facts, each once,
    // in the order they first appear.
    static QString pastedCharacters(const QString& text, const KeymapFacts& facts);
    // Types the text up to its first character the layout lacks and pastes the rest in one
    // chunk. Keys typed after a paste could overtake it: the application reads a paste
    // asynchronously, and nothing tells when it has inserted the text.
    static TypingPlan pasteTheRest(const TypingPlan& plan);
};

}  // namespace vocalith
