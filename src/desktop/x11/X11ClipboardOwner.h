#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace vocalith {

// The CLIPBOARD selection held by a window of our own on an X display, served from a thread of
// its own for as long as we own it. Under a Wayland compositor with XWayland (GNOME) this is
// the clipboard no Wayland client can set without the focus: the compositor hands what we serve
// to the Wayland application that pastes. Every transfer of our content is counted, so a caller
// knows when the application has taken a paste.
class X11ClipboardOwner {
public:
    // The owner for this display (empty: $DISPLAY), made at its first use and kept for the
    // process's life; null when the display cannot be opened.
    static X11ClipboardOwner* forDisplay(const QString& displayName);
    ~X11ClipboardOwner();

    struct Content {
        bool readable = false;        // false: the owner did not answer in text, or too late
        std::optional<QString> text;  // none: nobody owns the clipboard
    };
    // What the clipboard holds now, as text.
    Content read(int timeoutMs);
    // Takes the clipboard with `text`; false when the server did not make us the owner.
    bool own(const QString& text);
    // Gives the clipboard up (it is then empty) when we hold it.
    void release();
    // How many transfers of our content have completed so far.
    long transfers() const;
    // Waits until more than `seen` transfers completed; false after `timeoutMs`.
    bool waitForTransfer(long seen, int timeoutMs) const;

private:
    explicit X11ClipboardOwner(const QString& displayName);
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace vocalith
