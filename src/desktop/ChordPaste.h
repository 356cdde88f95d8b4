#pragma once

#include "desktop/PasteClipboard.h"

#include <QString>

#include <functional>
#include <optional>

namespace vocalith {

// The pastes of one text, from a clipboard we take for them: the person's clipboard is saved
// (every format) before the first, our text offered, the paste chord sent by the typer, the
// application's own read of it waited for, and the person's clipboard put back at the end.
// Each step answers with what went wrong, empty when it went well.
class ChordPaste {
public:
    struct Timing {
        int saveMs = 2000;  // for reading every format of the person's clipboard
        int copyMs = 3000;  // for the compositor's own copy of a new clipboard content
        int takeMs = 3000;  // for the application to take a paste
        int settleMs = 40;  // after it took it, before the next key
        // How long a field that shows its text on the accessibility bus is given to show the
        // pasted text before the clipboard changes again (0: not waited for).
        int showMs = 1500;
    };

    // The clipboard the typers of this session paste from: data-control where the compositor
    // offers it (wlroots, KDE: on kwin 5.27 a paste from an XWayland owner never arrived exactly
    // in a Wayland field), else an owner of our own on XWayland (GNOME); null without either.
    // Made once a display, for the process's life.
    static PasteClipboard* sessionClipboard(const QString& waylandDisplay, const QString& x11Display);

    ChordPaste(PasteClipboard* clipboard, Timing timing) : m_clipboard(clipboard), m_timing(timing) {}
    ChordPaste(const ChordPaste&) = delete;
    ChordPaste& operator=(const ChordPaste&) = delete;
    ~ChordPaste() { restore(); }

    // Takes the clipboard with `text` and sends the chord through `sendChord` (which answers as
    // the steps do), once the clipboard is ours everywhere the application may read it.
    QString offer(const QString& text, const std::function<QString()>& sendChord);
    // Waits until the application has read what the last offer put there (a read asked for
    // after its chord), then until the field shows it where the field can be read (Chromium reads
    // the clipboard once as the chord comes and again, later, to paste: the first read is not the
    // paste), else gives it a moment. Nothing to wait for without an offer.
    QString waitTaken();
    // Puts the person's clipboard back as it was: every format it held, or empty when it was.
    void restore();

private:
    PasteClipboard* m_clipboard;
    Timing m_timing;
    std::optional<PasteClipboard::Snapshot> m_saved;
    QString m_offered;
    long m_requestsBefore = 0;
    bool m_waiting = false;
};

}  // namespace vocalith
