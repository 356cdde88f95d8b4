/*
 * Holds, reads and serves the Wayland clipboard through whichever data-control protocol the
 * compositor lists. DataControlSelection::open binds a seat and a manager and hands them to
 * ProtocolSelection, a template that runs the same logic over ExtProtocol or WlrProtocol. Requests
 * such as those of set and receive are queued on the connection; waitAndDispatch flushes them,
 * waits, and runs the static listener callbacks on the calling thread, where they update the
 * current offer and the own source. Nothing here takes a lock, so a selection and its dispatch
 * loop belong on one thread. A paste arrives as onSend, which writes the bytes with sendTo.
 */
#include "desktop/wayland/DataControlSelection.h"

#include "core/SystemLog.h"
#include "desktop/PipeWrite.h"
#include "desktop/wayland/WaylandConnection.h"

#include "wayland/protocols/ext-data-control-v1-client.h"
#include "wayland/protocols/wlr-data-control-unstable-v1-client.h"

#include <QDeadlineTimer>

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vocalith {

namespace {

// Writing happens inside event dispatch, so this bounds how long a reader that has stopped reading
// holds up the connection's other events.
constexpr int sendTimeoutMs = 3000;

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("DataControlClipboard"));
    return instance;
}

// The two editions of the protocol differ only in their names.
struct ExtProtocol {
    using Manager = ext_data_control_manager_v1;
    using Device = ext_data_control_device_v1;
    using Source = ext_data_control_source_v1;
    using Offer = ext_data_control_offer_v1;
    using DeviceListener = ext_data_control_device_v1_listener;
    using SourceListener = ext_data_control_source_v1_listener;
    using OfferListener = ext_data_control_offer_v1_listener;
    static const wl_interface* manager() { return &ext_data_control_manager_v1_interface; }
    static Device* device(Manager* m, wl_seat* seat) { return ext_data_control_manager_v1_get_data_device(m, seat); }
    static Source* source(Manager* m) { return ext_data_control_manager_v1_create_data_source(m); }
    static void offer(Source* s, const char* type) { ext_data_control_source_v1_offer(s, type); }
    static void select(Device* d, Source* s) { ext_data_control_device_v1_set_selection(d, s); }
    static void listen(Device* d, const DeviceListener* l, void* data)
    {
        ext_data_control_device_v1_add_listener(d, l, data);
    }
    static void listen(Source* s, const SourceListener* l, void* data)
    {
        ext_data_control_source_v1_add_listener(s, l, data);
    }
    static void listen(Offer* o, const OfferListener* l, void* data)
    {
        ext_data_control_offer_v1_add_listener(o, l, data);
    }
    static void receive(Offer* o, const char* type, int fd) { ext_data_control_offer_v1_receive(o, type, fd); }
    static void destroy(Manager* m) { ext_data_control_manager_v1_destroy(m); }
    static void destroy(Device* d) { ext_data_control_device_v1_destroy(d); }
    static void destroy(Source* s) { ext_data_control_source_v1_destroy(s); }
    static void destroy(Offer* o) { ext_data_control_offer_v1_destroy(o); }
};

// Has the same member names as ExtProtocol, because ProtocolSelection compiles against either; a
// member added to one is needed in the other.
struct WlrProtocol {
    using Manager = zwlr_data_control_manager_v1;
    using Device = zwlr_data_control_device_v1;
    using Source = zwlr_data_control_source_v1;
    using Offer = zwlr_data_control_offer_v1;
    using DeviceListener = zwlr_data_control_device_v1_listener;
    using SourceListener = zwlr_data_control_source_v1_listener;
    using OfferListener = zwlr_data_control_offer_v1_listener;
    static const wl_interface* manager() { return &zwlr_data_control_manager_v1_interface; }
    static Device* device(Manager* m, wl_seat* seat) { return zwlr_data_control_manager_v1_get_data_device(m, seat); }
    static Source* source(Manager* m) { return zwlr_data_control_manager_v1_create_data_source(m); }
    static void offer(Source* s, const char* type) { zwlr_data_control_source_v1_offer(s, type); }
    static void select(Device* d, Source* s) { zwlr_data_control_device_v1_set_selection(d, s); }
    static void listen(Device* d, const DeviceListener* l, void* data)
    {
        zwlr_data_control_device_v1_add_listener(d, l, data);
    }
    static void listen(Source* s, const SourceListener* l, void* data)
    {
        zwlr_data_control_source_v1_add_listener(s, l, data);
    }
    static void listen(Offer* o, const OfferListener* l, void* data)
    {
        zwlr_data_control_offer_v1_add_listener(o, l, data);
    }
    static void receive(Offer* o, const char* type, int fd) { zwlr_data_control_offer_v1_receive(o, type, fd); }
    static void destroy(Manager* m) { zwlr_data_control_manager_v1_destroy(m); }
    static void destroy(Device* d) { zwlr_data_control_device_v1_destroy(d); }
    static void destroy(Source* s) { zwlr_data_control_source_v1_destroy(s); }
    static void destroy(Offer* o) { zwlr_data_control_offer_v1_destroy(o); }
};

// Writes all of `data` to a reader that may be slow, for a limited time; false when the reader
// went away or was too slow. A reader that closes its end early costs nothing but its copy.
bool sendTo(int fd, const QByteArray& data)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // For instance, 100000 bytes into an empty pipe of 65536: the first write takes 65536, the
    // next gives EAGAIN, and poll waits for room before the remaining 34464 go out.
    const QDeadlineTimer deadline(sendTimeoutMs);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = writeWithoutSigpipe(fd, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;  // the reader went away
        }
        pollfd ready{fd, POLLOUT, 0};
        // A poll interrupted by a signal goes round again, as giving up also takes an expired
        // deadline.
        if (::poll(&ready, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0 && deadline.hasExpired()) {
            log().info(u"A client did not read the clipboard in time");
            break;
        }
    }
    ::close(fd);
    // Empty data skips the loop and counts as sent; the reader then sees just the end of the
    // stream.
    return done == data.size();
}

// Owns the manager, the seat, the device, its own source and the offers in m_offerTypes. The
// callbacks get `this` as their data pointer, so the object must stay at one address while its
// proxies live.
template <typename P> class ProtocolSelection : public DataControlSelection {
public:
    ProtocolSelection(typename P::Manager* manager, wl_seat* seat) : m_manager(manager), m_seat(seat)
    {
        // libwayland keeps the pointer to a listener and does not copy it, so the table must
        // outlive the device; hence static. The entries are positional and follow the order of the
        // protocol's events.
        static const typename P::DeviceListener deviceListener{&onDataOffer, &onSelection, &onFinished,
                                                               &onPrimarySelection};
        m_device = P::device(m_manager, m_seat);
        P::listen(m_device, &deviceListener, this);
    }
    // Needs a connection that is still open, since each destroy goes through it. The map also
    // covers m_offer, which therefore gets no destroy of its own.
    ~ProtocolSelection() override
    {
        if (m_source) {
            P::destroy(m_source);
        }
        for (const auto& [offer, types] : m_offerTypes) {
            P::destroy(offer);
        }
        P::destroy(m_device);
        P::destroy(m_manager);
        wl_seat_destroy(m_seat);
    }

    // Makes `formats` the clipboard. The types are announced now, the bytes wait in m_formats
    // until onSend asks for them.
    void set(QList<PasteClipboard::Format> formats) override
    {
        static const typename P::SourceListener sourceListener{&onSend, &onCancelled};
        typename P::Source* source = P::source(m_manager);
        P::listen(source, &sourceListener, this);
        for (const PasteClipboard::Format& format : formats) {
            P::offer(source, format.type.constData());
        }
        // The new source is selected before the old one is destroyed; the other way round the
        // clipboard would be empty for a moment. Types have to be offered before this point, as a
        // source in use takes no more.
        P::select(m_device, source);
        if (m_source) {
            P::destroy(m_source);
        }
        m_source = source;
        m_formats = std::move(formats);
    }

    // Without a source of its own it does nothing, because selecting null would wipe what another
    // client has copied.
    void clear() override
    {
        if (!m_source) {
            return;
        }
        P::select(m_device, nullptr);
        P::destroy(m_source);
        m_source = nullptr;
        m_formats.clear();
    }

    bool owned() const override { return m_source != nullptr; }
    const QList<PasteClipboard::Format>& ownFormats() const override { return m_formats; }
    // The compositor may announce this client's own selection as an offer too, so an offer alone
    // does not prove that another client holds the clipboard.
    bool othersHold() const override { return m_offer != nullptr && !m_source; }

    // Types in the order they were first announced; empty when there is no current offer.
    QList<QByteArray> offeredTypes() const override
    {
        const auto types = m_offer ? m_offerTypes.find(m_offer) : m_offerTypes.end();
        return types != m_offerTypes.end() ? types->second : QList<QByteArray>();
    }

    // Returns the read end of a pipe, which the caller must close, or -1 when nothing is offered
    // or no pipe can be made. Data can arrive only after the queued request has been flushed.
    int receive(const QByteArray& type) override
    {
        int pipeFds[2];
        if (!m_offer || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return -1;
        }
        // libwayland duplicates the descriptor for the request, so this copy of the write end is
        // closed; left open, it would keep the reader from ever seeing the end of the data.
        P::receive(m_offer, type.constData(), pipeFds[1]);
        ::close(pipeFds[1]);
        return pipeFds[0];
    }

private:
    // An offer is introduced here first, then its types come through onOfferType, and only then
    // does onSelection or onPrimarySelection tell what it is for.
    static void onDataOffer(void* data, typename P::Device*, typename P::Offer* offer)
    {
        static const typename P::OfferListener offerListener{&onOfferType};
        auto* self = static_cast<ProtocolSelection*>(data);
        // Creates the entry even if no type follows, so that the destructor finds the offer and
        // destroys it.
        self->m_offerTypes[offer];
        P::listen(offer, &offerListener, self);
    }
    static void onOfferType(void* data, typename P::Offer* offer, const char* type)
    {
        QList<QByteArray>& types = static_cast<ProtocolSelection*>(data)->m_offerTypes[offer];
        if (!types.contains(QByteArray(type))) {
            types.append(QByteArray(type));
        }
    }
    // A null offer means an empty clipboard: the former offer is still forgotten and m_offer
    // becomes null, after which receive returns -1.
    static void onSelection(void* data, typename P::Device*, typename P::Offer* offer)
    {
        auto* self = static_cast<ProtocolSelection*>(data);
        if (self->m_offer && self->m_offer != offer) {
            self->forget(self->m_offer);
        }
        self->m_offer = offer;
    }
    static void onFinished(void* data, typename P::Device*)
    {
        log().info(u"The compositor ended the clipboard device");
        auto* self = static_cast<ProtocolSelection*>(data);
        if (self->m_source) {
            P::destroy(self->m_source);
            self->m_source = nullptr;
        }
    }
    static void onPrimarySelection(void* data, typename P::Device*, typename P::Offer* offer)
    {
        // Only the clipboard is held; an offer of the primary selection is let go at once.
        auto* self = static_cast<ProtocolSelection*>(data);
        // The offer is null when the primary selection is empty. The current clipboard offer is
        // spared, since m_offer would otherwise dangle.
        if (offer && offer != self->m_offer) {
            self->forget(offer);
        }
    }
    // Answers one paste. The descriptor belongs to this callback, and sendTo closes it on both
    // paths.
    static void onSend(void* data, typename P::Source* source, const char* type, int fd)
    {
        auto* self = static_cast<ProtocolSelection*>(data);
        const QByteArray asked(type);
        const PasteClipboard::Format* format = nullptr;
        // A source that has been replaced no longer matches m_formats, so its requests find no
        // format.
        if (source == self->m_source) {
            const auto found = std::find_if(self->m_formats.cbegin(), self->m_formats.cend(),
                                            [&](const PasteClipboard::Format& f) { return f.type == asked; });
            format = found != self->m_formats.cend() ? &*found : nullptr;
        }
        if (!format) {
            // Closing without a byte gives the reader an end of stream instead of leaving it
            // waiting.
            sendTo(fd, QByteArray());
            return;
        }
        // Reported before the first byte, while onServed follows only a complete write. If
        // onRequested returns 7, a full copy ends in onServed(asked, 7); a reader that quits
        // halfway leaves 7 without one.
        const long request = self->onRequested ? self->onRequested(asked) : 0;
        const QByteArray bytes = format->data;  // the content may change while it is sent
        if (sendTo(fd, bytes) && self->onServed) {
            self->onServed(asked, request);
        }
    }
    // Another client has taken the clipboard, or the source was otherwise dropped. For the current
    // source, owned() turns false from here on.
    static void onCancelled(void* data, typename P::Source* source)
    {
        auto* self = static_cast<ProtocolSelection*>(data);
        P::destroy(source);
        if (source == self->m_source) {
            self->m_source = nullptr;
            self->m_formats.clear();
        }
    }

    // Takes the offer out of the map before destroying it, so the destructor cannot destroy it
    // twice. Callers holding it in m_offer must reassign that pointer.
    void forget(typename P::Offer* offer)
    {
        m_offerTypes.erase(offer);
        P::destroy(offer);
    }

    typename P::Manager* m_manager;
    wl_seat* m_seat;
    typename P::Device* m_device = nullptr;
    typename P::Source* m_source = nullptr;
    // The clipboard's current offer, also a key of m_offerTypes; null while the clipboard is empty
    // or not yet announced.
    typename P::Offer* m_offer = nullptr;
    std::map<typename P::Offer*, QList<QByteArray>> m_offerTypes;
    QList<PasteClipboard::Format> m_formats;
};

const QString noProtocol = QStringLiteral(
    "the compositor offers no data-control protocol (ext_data_control_v1, zwlr_data_control_manager_v1)");

}  // namespace

// Tries the ext protocol first, so it wins where both are listed. On success the selection owns
// the manager and the seat; on failure the result is null and `problem`, which must not be null,
// says why.
std::unique_ptr<DataControlSelection> DataControlSelection::open(WaylandConnection& connection, QString* problem)
{
    auto* seat = static_cast<wl_seat*>(connection.bind(&wl_seat_interface, 1));
    if (!seat) {
        *problem = QStringLiteral("the compositor has no seat");
        return nullptr;
    }
    if (auto* manager = static_cast<ext_data_control_manager_v1*>(connection.bind(ExtProtocol::manager(), 1))) {
        return std::make_unique<ProtocolSelection<ExtProtocol>>(manager, seat);
    }
    // Version 2 is the one that brings primary selection events to this protocol.
    if (auto* manager = static_cast<zwlr_data_control_manager_v1*>(connection.bind(WlrProtocol::manager(), 2))) {
        return std::make_unique<ProtocolSelection<WlrProtocol>>(manager, seat);
    }
    // No selection took the seat over, so it is released here.
    wl_seat_destroy(seat);
    *problem = noProtocol;
    return nullptr;
}

// Looks only at the globals and binds nothing. It checks in the same order as open, so a
// compositor listing both gives "ext_data_control_v1".
QString DataControlSelection::protocolOf(WaylandConnection& connection, QString* problem)
{
    if (connection.global(ExtProtocol::manager()->name)) {
        return QStringLiteral("ext_data_control_v1");
    }
    if (connection.global(WlrProtocol::manager()->name)) {
        return QString::fromLatin1(WlrProtocol::manager()->name);
    }
    *problem = noProtocol;
    return {};
}

// One round of the event loop: flush, wait, read, dispatch. False means the connection has failed;
// a timeout or a wake-up through wakeFd returns true, so callers check their own state afterwards.
bool waitAndDispatch(WaylandConnection& connection, int wakeFd, int timeoutMs)
{
    wl_display* display = connection.display();
    // prepare_read refuses while events are still queued. Dispatching them first keeps poll from
    // sleeping on events that were already read.
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            return false;
        }
    }
    // From here each path must either read or cancel, or other readers of this display would
    // block. EAGAIN means the socket is full; what is left stays buffered for a later flush.
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
    }
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // A negative wakeFd leaves only the display to watch, and a negative timeoutMs waits without
    // limit.
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    // Errors and hang-ups go to read_events as well, which reports the broken connection; ignored,
    // they would make poll return at once in every round.
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        if (wl_display_read_events(display) < 0) {
            return false;
        }
    } else {
        wl_display_cancel_read(display);
    }
    if (ready > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN)) {
        // Reading resets the eventfd's counter, so several wake-ups before this point end in one
        // round; unread, it would wake the next poll immediately.
        eventfd_t count = 0;
        ::eventfd_read(wakeFd, &count);
    }
    return wl_display_dispatch_pending(display) >= 0;
}

}  // namespace vocalith
