#pragma once

#include <QString>

#include <mutex>

#include <atomic>

struct _XDisplay;

namespace vocalith {

// An Xlib connection of our own. A lost server marks it broken instead of ending the process
// (Xlib's default), and protocol errors are recorded instead of being fatal.
class X11Display {
public:
    explicit X11Display(const QString& name = {});  // empty: $DISPLAY
    // Makes Xlib safe for connections used on several threads at once (the key monitor, the
    // typer and the permission probes each have their own, and Xlib's extension records are
    // shared between them). Called first thing in the process, before any other Xlib call.
    static void prepareForThreads();
    // libXi and libXtst each keep one list of the displays they have met, for the whole process:
    // a display joins it when the extension is first asked on it, and leaves it when it closes.
    // Both happen under this lock (closing is done here), so threads opening and closing their
    // own displays never change a list at the same time.
    static std::mutex& extensionLock();
    ~X11Display();
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    _XDisplay* get() const { return m_display; }
    bool isOpen() const { return m_display != nullptr; }
    bool isBroken() const { return m_broken.load(); }
    // Waits for the server to process every request; false when the server is gone.
    bool sync();
    // The parent of a window, 0 when it has none or is gone.
    unsigned long parentOf(unsigned long window) const;
    // The last protocol error code seen on this thread since the call before (0: none).
    static int takeLastError();

private:
    static void onConnectionLost(_XDisplay* display, void* self);

    _XDisplay* m_display = nullptr;
    std::atomic<bool> m_broken{false};
};

}  // namespace vocalith
