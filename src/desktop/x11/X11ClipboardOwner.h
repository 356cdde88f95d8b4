#pragma once

#include "desktop/PasteClipboard.h"

#include <QString>

#include <memory>
#include <optional>

namespace vocalith {

// The CLIPBOARD selection held by a window of our own on an X display, served from a thread of
// its own for as long as we own it. Under a Wayland compositor with XWayland (GNOME) this is
// the clipboard no Wayland client can set without the focus: the compositor hands what we serve
// to the Wayland application that pastes. Every transfer of our text is counted, so a caller
// knows when the application has taken a paste; a saved clipboard is put back format by format.
class X11ClipboardOwner : public PasteClipboard {
public:
    // The owner for this display (empty: $DISPLAY), made at its first use and kept for the
    // process's life; null when the display cannot be opened.
    static X11ClipboardOwner* forDisplay(const QString& displayName);
    ~X11ClipboardOwner() override;

    Snapshot save(int timeoutMs) override;
    bool own(const QString& text) override;
    bool restore(const Snapshot& saved) override;
    void release() override;
    long transfers() const override;
    bool waitForTransfer(long seen, int timeoutMs) const override;
    long requests() const override;
    bool waitForTransferAskedAfter(long asked, int timeoutMs) const override;
    // mutter keeps a copy of every new content, so that it outlives its X11 owner.
    bool compositorCopiesNewContent() const override { return true; }

private:
    explicit X11ClipboardOwner(const QString& displayName);
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace vocalith
