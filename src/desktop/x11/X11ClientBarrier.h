#pragma once

namespace vocalith {

class X11Display;

// Waits until the focused X application has handled every key sent so far. Applications
// translate a key with the keymap they hold when they handle it, so a keycode must not be
// rebound while keys typed on it are still queued. The wait is a _NET_WM_PING, which Qt and
// GTK answer in order with their keys even without a window manager; an application that
// does not answer gets a fixed pause instead. Under XWayland it serves the Wayland virtual
// keyboard too, whose keymap changes reach X applications the same way.
class X11ClientBarrier {
public:
    using Interrupted = bool (*)();

    // Finds the focused window that answers pings on `display`. `interrupted` (optional) cuts
    // every wait short, for a typing call a signal ends.
    X11ClientBarrier(X11Display& display, int fallbackMs, Interrupted interrupted = nullptr);

    bool answers() const { return m_target != 0; }
    void waitForClient();

private:
    void pause(int ms) const;
    bool isInterrupted() const { return m_interrupted && m_interrupted(); }

    X11Display& m_display;
    int m_fallbackMs;
    Interrupted m_interrupted;
    unsigned long m_protocols = 0;
    unsigned long m_ping = 0;
    unsigned long m_target = 0;
    long m_stamp = 0;
};

}  // namespace vocalith
