#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace vocalith {

// A client connection to the Wayland compositor of its own (the GUI's, if any, is Qt's), with
// the globals the compositor announced. Every wait on the compositor has a deadline, so a
// compositor that hangs or goes away ends a call with an error instead of blocking it. Not
// thread-safe: one thread uses a connection at a time.
class WaylandConnection {
public:
    struct Global {
        std::uint32_t name = 0;
        QString interface;
        std::uint32_t version = 0;
    };

    // Connects to `displayName` (empty: $WAYLAND_DISPLAY) and reads the globals; nullptr and
    // `error` when there is no compositor or it does not answer within `timeoutMs`.
    static std::unique_ptr<WaylandConnection> connect(const QString& displayName, int timeoutMs,
                                                      QString* error = nullptr);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    wl_display* display() const { return m_display; }
    const std::vector<Global>& globals() const { return m_globals; }
    const Global* global(const char* interface) const;
    // Binds the global of this interface at min(its version, `maxVersion`); null when absent.
    void* bind(const wl_interface* interface, std::uint32_t maxVersion) const;

    // Sends what is queued and waits until the compositor has handled it (and every event it
    // sent in reply is dispatched). False, with `error()` set, when the connection failed or
    // the deadline passed.
    bool roundtrip(int timeoutMs);
    // Sends what is queued, waiting at most `timeoutMs` for room in the socket.
    bool flush(int timeoutMs);
    // Dispatches the events that arrive within `timeoutMs` (at least those already there).
    bool dispatch(int timeoutMs);
    // Whether the connection still works; once broken it stays broken.
    bool isBroken() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    WaylandConnection() = default;
    bool fail(const QString& what);
    bool readEvents(int timeoutMs);

    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    std::vector<Global> m_globals;
    QString m_error;
};

}  // namespace vocalith
