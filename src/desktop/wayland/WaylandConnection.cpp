/*
 * Keeps one client connection to a Wayland compositor, with a list of the globals it announces and
 * time limits on flushing and on waiting for events. Connecting registers the listener and makes
 * one roundtrip, which fills the list that lookups and binds then read. Roundtrip and dispatch
 * share one path: queued requests are sent, arriving events are read into the queue, and the
 * listeners then run on the calling thread. The first failure is recorded as the connection's
 * error.
 */
#include "desktop/wayland/WaylandConnection.h"

#include <QDeadlineTimer>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <poll.h>

namespace vocalith {

namespace {

// `data` is the connection's list of globals, handed over in connect; the interface name is copied
// into a QString because the event's string does not outlive the call.
void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version)
{
    static_cast<std::vector<WaylandConnection::Global>*>(data)->push_back(
        {name, QString::fromUtf8(interface), version});
}

void onGlobalRemove(void* data, wl_registry*, std::uint32_t name)
{
    auto* globals = static_cast<std::vector<WaylandConnection::Global>*>(data);
    std::erase_if(*globals, [name](const WaylandConnection::Global& global) { return global.name == name; });
}

const wl_registry_listener registryListener{&onGlobal, &onGlobalRemove};

void onSyncDone(void* data, wl_callback*, std::uint32_t)
{
    *static_cast<bool*>(data) = true;
}

const wl_callback_listener syncListener{&onSyncDone};

// An expired deadline gives 0, and so does an unlimited one, which reports -1: poll would take a
// negative number as a wait without end.
int remainingMs(const QDeadlineTimer& deadline)
{
    return int(std::max<qint64>(0, deadline.remainingTime()));
}

}  // namespace

std::unique_ptr<WaylandConnection> WaylandConnection::connect(const QString& displayName, int timeoutMs, QString* error)
{
    // Owned from the start, so each early return below also releases the display and registry made
    // so far.
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection);
    const QByteArray name = displayName.toLocal8Bit();
    connection->m_display = wl_display_connect(name.isEmpty() ? nullptr : name.constData());
    if (!connection->m_display) {
        if (error) {
            *error = QStringLiteral("cannot connect to the Wayland compositor %1: %2")
                         .arg(displayName.isEmpty() ? qEnvironmentVariable("WAYLAND_DISPLAY") : displayName,
                              QString::fromLocal8Bit(std::strerror(errno)));
        }
        return nullptr;
    }
    connection->m_registry = wl_display_get_registry(connection->m_display);
    // The listener keeps the address of m_globals, which stays valid because the connection lives
    // on the heap and only its pointer is handed on.
    wl_registry_add_listener(connection->m_registry, &registryListener, &connection->m_globals);
    // The compositor handles requests in order, so the globals it announces for the registry
    // arrive before the answer to this sync.
    if (!connection->roundtrip(timeoutMs)) {
        if (error) {
            *error = connection->error();
        }
        return nullptr;
    }
    return connection;
}

// The registry belongs to the display and goes first. Objects a caller bound must likewise be
// destroyed before the connection.
WaylandConnection::~WaylandConnection()
{
    if (m_registry) {
        wl_registry_destroy(m_registry);
    }
    if (m_display) {
        wl_display_disconnect(m_display);
    }
}

// The pointer leads into m_globals, so it may dangle once later events add or remove a global; use
// it before dispatching again.
const WaylandConnection::Global* WaylandConnection::global(const char* interface) const
{
    for (const Global& candidate : m_globals) {
        if (candidate.interface == QLatin1String(interface)) {
            return &candidate;
        }
    }
    return nullptr;
}

// Binds the lower of the two versions: with 3 announced and a maxVersion of 1, version 1 is bound.
// The caller owns the object returned; null means the interface was not announced.
void* WaylandConnection::bind(const wl_interface* interface, std::uint32_t maxVersion) const
{
    const Global* found = global(interface->name);
    if (!found) {
        return nullptr;
    }
    return wl_registry_bind(m_registry, found->name, interface, std::min(found->version, maxVersion));
}

// Keeps the first message, so a caller that fails again on the way out does not cover the cause.
// Returns false so that it can end a return statement.
bool WaylandConnection::fail(const QString& what)
{
    if (m_error.isEmpty()) {
        const int code = wl_display_get_error(m_display);
        m_error = code != 0 ? QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(std::strerror(code))) : what;
    }
    return false;
}

bool WaylandConnection::flush(int timeoutMs)
{
    if (isBroken()) {
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (wl_display_flush(m_display) < 0) {
        // EAGAIN means the socket's buffer is full; wait until it can be written and try again
        // with what is left of the time.
        if (errno != EAGAIN) {
            return fail(QStringLiteral("the Wayland compositor closed the connection"));
        }
        pollfd fd{wl_display_get_fd(m_display), POLLOUT, 0};
        if (::poll(&fd, 1, remainingMs(deadline)) <= 0 && deadline.hasExpired()) {
            return fail(QStringLiteral("the Wayland compositor stopped reading"));
        }
    }
    return true;
}

// Reads what arrives within the time given into the queue; false when the connection failed.
bool WaylandConnection::readEvents(int timeoutMs)
{
    // Reading can be prepared only while the queue is empty, so events already queued are
    // dispatched first. Once prepared, each path must either read or cancel.
    while (wl_display_prepare_read(m_display) != 0) {
        if (wl_display_dispatch_pending(m_display) < 0) {
            return fail(QStringLiteral("the Wayland connection failed"));
        }
    }
    // Requests must leave before the wait, or the compositor might never send the reply waited
    // for. On EAGAIN the remainder stays buffered for a later flush.
    if (wl_display_flush(m_display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(m_display);
        return fail(QStringLiteral("the Wayland compositor closed the connection"));
    }
    pollfd fd{wl_display_get_fd(m_display), POLLIN, 0};
    const int ready = ::poll(&fd, 1, timeoutMs);
    if (ready <= 0) {
        wl_display_cancel_read(m_display);
        // A timeout or an interrupting signal counts as success with nothing read; callers check
        // their own deadline.
        return ready == 0 || errno == EINTR || fail(QStringLiteral("cannot wait for the Wayland compositor"));
    }
    if (wl_display_read_events(m_display) < 0) {
        return fail(QStringLiteral("the Wayland compositor closed the connection"));
    }
    return true;
}

bool WaylandConnection::roundtrip(int timeoutMs)
{
    if (isBroken()) {
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    bool done = false;
    wl_callback* callback = wl_display_sync(m_display);
    wl_callback_add_listener(callback, &syncListener, &done);
    bool ok = true;
    while (!done) {
        if (!readEvents(remainingMs(deadline)) || wl_display_dispatch_pending(m_display) < 0) {
            ok = fail(QStringLiteral("the Wayland compositor closed the connection"));
            break;
        }
        // Tested after dispatching, so an answer read at the last moment still counts.
        if (!done && deadline.hasExpired()) {
            ok = fail(QStringLiteral("the Wayland compositor did not answer within %1 ms").arg(timeoutMs));
            break;
        }
    }
    // The listener writes to `done` on this stack frame, so the callback must not outlive the
    // call, even after a timeout.
    wl_callback_destroy(callback);
    return ok;
}

// True also when the time passed without an event, so it tells only that the connection still
// works.
bool WaylandConnection::dispatch(int timeoutMs)
{
    if (isBroken()) {
        return false;
    }
    if (!readEvents(timeoutMs) || wl_display_dispatch_pending(m_display) < 0) {
        return fail(QStringLiteral("the Wayland compositor closed the connection"));
    }
    return true;
}

}  // namespace vocalith
