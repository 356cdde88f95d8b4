#pragma once

#include <QString>

#include <optional>

namespace vocalith {

// A clipboard that typing takes for one paste and gives back: what it holds now, taking it with
// a text, letting it go, and a count of the applications' reads of what we serve, so that the
// typer knows when a paste has been taken. The X11 selection owner (XWayland, GNOME) and the
// data-control clipboard (KDE, wlroots) are the two.
class PasteClipboard {
public:
    struct Content {
        bool readable = false;        // false: the owner did not answer in text, or too late
        std::optional<QString> text;  // none: nobody owns the clipboard
    };

    virtual ~PasteClipboard() = default;
    // What the clipboard holds now, as text.
    virtual Content read(int timeoutMs) = 0;
    // Takes the clipboard with `text`; false when the compositor or server did not make us its owner.
    virtual bool own(const QString& text) = 0;
    // Gives the clipboard up (it is then empty) when we hold it.
    virtual void release() = 0;
    // How many transfers of our content have completed so far.
    virtual long transfers() const = 0;
    // Waits until more than `seen` transfers completed; false after `timeoutMs`.
    virtual bool waitForTransfer(long seen, int timeoutMs) const = 0;
    // Whether the compositor reads every new content at once for a copy of its own (mutter
    // keeps one for XWayland's clipboard), a read that is not the application's paste.
    virtual bool compositorCopiesNewContent() const = 0;
};

}  // namespace vocalith
