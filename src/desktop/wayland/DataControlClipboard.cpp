#include "desktop/wayland/DataControlClipboard.h"

#include "core/SystemLog.h"
#include "desktop/RunOnOwnerThread.h"
#include "desktop/wayland/WaylandConnection.h"

#include "wayland/protocols/ext-data-control-v1-client.h"
#include "wayland/protocols/wlr-data-control-unstable-v1-client.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vocalith {

namespace {

constexpr int connectTimeoutMs = 3000;
constexpr int sendTimeoutMs = 3000;
constexpr int handOverTimeoutMs = 3000;

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("DataControlClipboard"));
    return instance;
}

const char* const textTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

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

// Writes all of `data` to a reader that may be slow, for a limited time.
void sendTo(int fd, const QByteArray& data)
{
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const QDeadlineTimer deadline(sendTimeoutMs);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;  // the reader went away
        }
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0 && deadline.hasExpired()) {
            log().info(u"A client did not read the clipboard in time");
            break;
        }
    }
    ::close(fd);
}

// The selection of one seat, held through one edition of the protocol. Used by one thread.
class Selection {
public:
    virtual ~Selection() = default;
    virtual void set(const QByteArray& text) = 0;
    // Empties the clipboard when we hold it.
    virtual void clear() = 0;
    virtual bool owned() const = 0;
    virtual QByteArray ownText() const = 0;
    // Whether another client holds the clipboard (an offer is there).
    virtual bool othersHold() const = 0;
    // Asks the holder for its text on a pipe; the read end, or -1 when it offers no text.
    virtual int receiveText() = 0;
    // Called on the owning thread after each complete send of our text.
    std::function<void()> onServed;
};

template <typename P> class ProtocolSelection : public Selection {
public:
    ProtocolSelection(typename P::Manager* manager, wl_seat* seat) : m_manager(manager), m_seat(seat)
    {
        static const typename P::DeviceListener deviceListener{&onDataOffer, &onSelection, &onFinished,
                                                               &onPrimarySelection};
        m_device = P::device(m_manager, m_seat);
        P::listen(m_device, &deviceListener, this);
    }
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

    void set(const QByteArray& text) override
    {
        static const typename P::SourceListener sourceListener{&onSend, &onCancelled};
        typename P::Source* source = P::source(m_manager);
        P::listen(source, &sourceListener, this);
        for (const char* type : textTypes) {
            P::offer(source, type);
        }
        P::select(m_device, source);
        if (m_source) {
            P::destroy(m_source);
        }
        m_source = source;
        m_text = text;
    }

    void clear() override
    {
        if (!m_source) {
            return;
        }
        P::select(m_device, nullptr);
        P::destroy(m_source);
        m_source = nullptr;
        m_text.clear();
    }

    bool owned() const override { return m_source != nullptr; }
    QByteArray ownText() const override { return m_text; }
    bool othersHold() const override { return m_offer != nullptr && !m_source; }

    int receiveText() override
    {
        if (!m_offer) {
            return -1;
        }
        const auto types = m_offerTypes.find(m_offer);
        const char* chosen = nullptr;
        for (const char* type : textTypes) {
            if (!chosen && types != m_offerTypes.end() && types->second.contains(QByteArray(type))) {
                chosen = type;
            }
        }
        int pipeFds[2];
        if (!chosen || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
            return -1;
        }
        P::receive(m_offer, chosen, pipeFds[1]);
        ::close(pipeFds[1]);
        return pipeFds[0];
    }

private:
    static void onDataOffer(void* data, typename P::Device*, typename P::Offer* offer)
    {
        static const typename P::OfferListener offerListener{&onOfferType};
        auto* self = static_cast<ProtocolSelection*>(data);
        self->m_offerTypes[offer];
        P::listen(offer, &offerListener, self);
    }
    static void onOfferType(void* data, typename P::Offer* offer, const char* type)
    {
        static_cast<ProtocolSelection*>(data)->m_offerTypes[offer].append(QByteArray(type));
    }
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
        if (offer && offer != self->m_offer) {
            self->forget(offer);
        }
    }
    static void onSend(void* data, typename P::Source* source, const char*, int fd)
    {
        auto* self = static_cast<ProtocolSelection*>(data);
        const bool ours = source == self->m_source;
        sendTo(fd, ours ? self->m_text : QByteArray());
        if (ours && self->onServed) {
            self->onServed();
        }
    }
    static void onCancelled(void* data, typename P::Source* source)
    {
        auto* self = static_cast<ProtocolSelection*>(data);
        P::destroy(source);
        if (source == self->m_source) {
            self->m_source = nullptr;
            self->m_text.clear();
        }
    }

    typename P::Manager* m_manager;
    wl_seat* m_seat;
    typename P::Device* m_device = nullptr;
    typename P::Source* m_source = nullptr;
    void forget(typename P::Offer* offer)
    {
        m_offerTypes.erase(offer);
        P::destroy(offer);
    }

    typename P::Offer* m_offer = nullptr;
    std::map<typename P::Offer*, QList<QByteArray>> m_offerTypes;
    QByteArray m_text;
};

std::unique_ptr<Selection> openSelection(WaylandConnection& connection, QString* problem)
{
    auto* seat = static_cast<wl_seat*>(connection.bind(&wl_seat_interface, 1));
    if (!seat) {
        *problem = QStringLiteral("the compositor has no seat");
        return nullptr;
    }
    if (auto* manager = static_cast<ext_data_control_manager_v1*>(connection.bind(ExtProtocol::manager(), 1))) {
        return std::make_unique<ProtocolSelection<ExtProtocol>>(manager, seat);
    }
    if (auto* manager = static_cast<zwlr_data_control_manager_v1*>(connection.bind(WlrProtocol::manager(), 2))) {
        return std::make_unique<ProtocolSelection<WlrProtocol>>(manager, seat);
    }
    wl_seat_destroy(seat);
    *problem = QStringLiteral("the compositor offers no data-control protocol (ext_data_control_v1, "
                              "zwlr_data_control_manager_v1)");
    return nullptr;
}

// Waits for the compositor or a wake-up; dispatches what came. False when the connection broke.
bool waitAndDispatch(WaylandConnection& connection, int wakeFd, int timeoutMs)
{
    wl_display* display = connection.display();
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            return false;
        }
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display);
        return false;
    }
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, timeoutMs);
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        if (wl_display_read_events(display) < 0) {
            return false;
        }
    } else {
        wl_display_cancel_read(display);
    }
    if (ready > 0 && wakeFd >= 0 && (fds[1].revents & POLLIN)) {
        eventfd_t count = 0;
        ::eventfd_read(wakeFd, &count);
    }
    return wl_display_dispatch_pending(display) >= 0;
}

// Starts `program keep-clipboard` on its own, with the text on its standard input.
void startKeeper(const QString& program, const QByteArray& text)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const QByteArray path = program.toLocal8Bit();
    char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("keep-clipboard"), nullptr};
    pid_t pid = -1;
    const int started = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[0]);
    if (started != 0) {
        ::close(pipeFds[1]);
        log().error(u"Cannot start the clipboard keeper: the copied text goes with the application");
        return;
    }
    qsizetype done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(pipeFds[1], text.constData() + done, size_t(text.size() - done));
        if (n <= 0 && errno != EINTR) {
            break;
        }
        done += std::max<ssize_t>(n, 0);
    }
    ::close(pipeFds[1]);
    log().info(u"The clipboard keeper holds the copied text after the application");
}

}  // namespace

// The clipboard of one compositor, held by a thread of its own for as long as a service uses it.
// The Wayland objects are used on that thread only; other threads hand it commands.
class DataControlOwner {
public:
    DataControlOwner(QString displayName, QString keeper)
        : m_displayName(std::move(displayName)), m_keeper(std::move(keeper)), m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        m_thread = std::thread([this] { run(); });
    }

    ~DataControlOwner()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        ::eventfd_write(m_wake, 1);
        m_thread.join();
        ::close(m_wake);
    }

    // Sets the clipboard without waiting.
    void offer(const QString& text)
    {
        post([this, bytes = text.toUtf8()](Selection* selection) {
            if (selection) {
                selection->set(bytes);
                m_lastText = bytes;
            }
        });
    }

    // Sets the clipboard and waits until the request went to the compositor.
    bool own(const QString& text)
    {
        bool owned = false;
        const bool ran = runAndWait([&owned, this, bytes = text.toUtf8()](Selection* selection) {
            if (selection) {
                selection->set(bytes);
                m_lastText = bytes;
                owned = m_connection && m_connection->flush(sendTimeoutMs);
            }
        });
        return ran && owned;
    }

    void release()
    {
        runAndWait([this](Selection* selection) {
            if (selection) {
                selection->clear();
                m_connection->flush(sendTimeoutMs);
            }
        });
    }

    PasteClipboard::Content read(int timeoutMs)
    {
        PasteClipboard::Content content;
        int fd = -1;
        // A roundtrip first, so that the offer of the latest selection has arrived.
        const bool ran = runAndWait([&](Selection* selection) {
            if (!selection || !m_connection->roundtrip(timeoutMs)) {
                return;
            }
            if (selection->owned()) {
                content = {true, QString::fromUtf8(selection->ownText())};
            } else if (!selection->othersHold()) {
                content = {true, std::nullopt};
            } else {
                fd = selection->receiveText();
                m_connection->flush(sendTimeoutMs);
            }
        });
        if (!ran || fd < 0) {
            return content;
        }
        QByteArray bytes;
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, int(std::max<qint64>(0, deadline.remainingTime()))) <= 0) {
                break;  // too late: not readable
            }
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) {
                content = {true, QString::fromUtf8(bytes)};
                break;
            }
            if (n < 0 && errno != EINTR && errno != EAGAIN) {
                break;
            }
            bytes.append(buffer, std::max<ssize_t>(n, 0));
        }
        ::close(fd);
        return content;
    }

    long transfers() const
    {
        const std::lock_guard lock(m_mutex);
        return m_transfers;
    }

    bool waitForTransfer(long seen, int timeoutMs) const
    {
        std::unique_lock lock(m_mutex);
        return m_served.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_transfers > seen; });
    }

    static std::shared_ptr<DataControlOwner> forDisplay(const QString& displayName, const QString& keeper)
    {
        static std::mutex mutex;
        static std::map<QString, std::weak_ptr<DataControlOwner>> owners;
        const std::lock_guard lock(mutex);
        std::shared_ptr<DataControlOwner> owner = owners[displayName].lock();
        if (!owner) {
            owner = std::make_shared<DataControlOwner>(displayName, keeper);
            owners[displayName] = owner;
        }
        return owner;
    }

private:
    using Command = std::function<void(Selection*)>;

    void post(Command command)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_commands.push_back(std::move(command));
        }
        ::eventfd_write(m_wake, 1);
    }

    // Runs `command` on the owner's thread and waits for it (see runOnOwnerThread).
    bool runAndWait(Command command)
    {
        return runOnOwnerThread(
            [this](std::function<void()> queued) { post([queued = std::move(queued)](Selection*) { queued(); }); },
            [this, command = std::move(command)] { command(selection()); },
            std::chrono::milliseconds(connectTimeoutMs + handOverTimeoutMs));
    }

    // Connects on the first command, and again after the connection broke.
    Selection* selection()
    {
        if (!m_connection || m_connection->isBroken()) {
            m_selection.reset();
            QString problem;
            m_connection = WaylandConnection::connect(m_displayName, connectTimeoutMs, &problem);
            m_selection = m_connection ? openSelection(*m_connection, &problem) : nullptr;
            if (!m_selection) {
                log().error(u"The clipboard cannot be set: %1", {pub(problem)});
                m_connection.reset();
                return nullptr;
            }
            m_selection->onServed = [this] {
                {
                    const std::lock_guard lock(m_mutex);
                    ++m_transfers;
                }
                m_served.notify_all();
            };
        }
        return m_selection.get();
    }

    void run()
    {
        for (;;) {
            std::deque<Command> commands;
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    break;
                }
                commands.swap(m_commands);
            }
            for (Command& command : commands) {
                command(selection());
            }
            if (!m_connection) {
                pollfd wake{m_wake, POLLIN, 0};
                ::poll(&wake, 1, -1);
                eventfd_t count = 0;
                ::eventfd_read(m_wake, &count);
                continue;
            }
            if (!waitAndDispatch(*m_connection, m_wake, -1)) {
                log().error(u"The clipboard's connection to the compositor broke");
                m_selection.reset();
                m_connection.reset();
            }
        }
        if (m_selection && m_selection->owned() && !m_keeper.isEmpty()) {
            // The keeper takes the clipboard over while it is still ours, so nothing copied
            // after the application has gone is overwritten by it.
            startKeeper(m_keeper, m_lastText);
            const QDeadlineTimer deadline(handOverTimeoutMs);
            while (m_selection->owned() && !deadline.hasExpired() &&
                   waitAndDispatch(*m_connection, -1, int(std::max<qint64>(1, deadline.remainingTime())))) {
            }
        }
        m_selection.reset();
        if (m_connection) {
            m_connection->flush(200);
        }
    }

    const QString m_displayName;
    const QString m_keeper;
    const int m_wake;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_served;
    bool m_stopping = false;
    std::deque<Command> m_commands;
    long m_transfers = 0;
    std::thread m_thread;
    // The owner's thread's alone.
    std::unique_ptr<WaylandConnection> m_connection;
    std::unique_ptr<Selection> m_selection;
    QByteArray m_lastText;
};

DataControlClipboard::DataControlClipboard(Options options) : m_options(std::move(options)) {}

DataControlClipboard::~DataControlClipboard() = default;

DataControlOwner& DataControlClipboard::owner()
{
    std::call_once(m_ownerMade,
                   [this] { m_owner = DataControlOwner::forDisplay(m_options.displayName, m_options.keeperProgram); });
    return *m_owner;
}

void DataControlClipboard::write(const QString& text)
{
    owner().offer(text);
}

PasteClipboard::Content DataControlClipboard::read(int timeoutMs)
{
    return owner().read(timeoutMs);
}

bool DataControlClipboard::own(const QString& text)
{
    return owner().own(text);
}

void DataControlClipboard::release()
{
    owner().release();
}

long DataControlClipboard::transfers() const
{
    return m_owner ? m_owner->transfers() : 0;
}

bool DataControlClipboard::waitForTransfer(long seen, int timeoutMs) const
{
    return m_owner && m_owner->waitForTransfer(seen, timeoutMs);
}

QString DataControlClipboard::protocol(const QString& displayName, QString* reason)
{
    QString problem;
    const auto connection = WaylandConnection::connect(displayName, 2000, &problem);
    QString found;
    if (connection) {
        for (const wl_interface* manager : {ExtProtocol::manager(), WlrProtocol::manager()}) {
            if (found.isEmpty() && connection->global(manager->name)) {
                found = QString::fromLatin1(manager->name);
            }
        }
        if (found.isEmpty()) {
            problem = QStringLiteral("the compositor offers no data-control protocol (ext_data_control_v1, "
                                     "zwlr_data_control_manager_v1)");
        }
    }
    if (reason) {
        *reason = problem;
    }
    return found == QLatin1String("ext_data_control_manager_v1") ? QStringLiteral("ext_data_control_v1") : found;
}

int DataControlClipboard::keep(const QString& text, const QString& displayName)
{
    QString problem;
    auto connection = WaylandConnection::connect(displayName, connectTimeoutMs, &problem);
    std::unique_ptr<Selection> selection = connection ? openSelection(*connection, &problem) : nullptr;
    if (!selection) {
        log().error(u"The clipboard keeper cannot hold the text: %1", {pub(problem)});
        return 1;
    }
    selection->set(text.toUtf8());
    while (selection->owned() && waitAndDispatch(*connection, -1, -1)) {
    }
    return 0;
}

QString DataControlClipboard::thisProgramAsKeeper()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString program = self.symLinkTarget();
    return QFileInfo(program).fileName() == QLatin1String("vocalith-desktop") ? program : QString();
}

}  // namespace vocalith
