#include "desktop/wayland/DataControlClipboard.h"

#include "core/SystemLog.h"
#include "desktop/wayland/WaylandConnection.h"

#include "wayland/protocols/ext-data-control-v1-client.h"
#include "wayland/protocols/wlr-data-control-unstable-v1-client.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <wayland-client.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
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
    virtual bool owned() const = 0;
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
        if (m_offer) {
            P::destroy(m_offer);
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

    bool owned() const override { return m_source != nullptr; }

private:
    static void onDataOffer(void*, typename P::Device*, typename P::Offer*) {}
    static void onSelection(void* data, typename P::Device*, typename P::Offer* offer)
    {
        auto* self = static_cast<ProtocolSelection*>(data);
        if (self->m_offer && self->m_offer != offer) {
            P::destroy(self->m_offer);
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
            P::destroy(offer);
        }
    }
    static void onSend(void* data, typename P::Source* source, const char*, int fd)
    {
        auto* self = static_cast<ProtocolSelection*>(data);
        sendTo(fd, source == self->m_source ? self->m_text : QByteArray());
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
    typename P::Offer* m_offer = nullptr;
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

    void offer(const QString& text)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_pending = text.toUtf8();
        }
        ::eventfd_write(m_wake, 1);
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
    void run()
    {
        QString problem;
        std::unique_ptr<WaylandConnection> connection;
        std::unique_ptr<Selection> selection;
        QByteArray lastText;
        for (;;) {
            std::optional<QByteArray> text;
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    break;
                }
                text.swap(m_pending);
            }
            if (text && (!connection || connection->isBroken())) {
                selection.reset();
                connection = WaylandConnection::connect(m_displayName, connectTimeoutMs, &problem);
                selection = connection ? openSelection(*connection, &problem) : nullptr;
                if (!selection) {
                    log().error(u"The clipboard cannot be set: %1", {pub(problem)});
                    connection.reset();
                }
            }
            if (text && selection) {
                selection->set(*text);
                lastText = *text;
            }
            if (!connection) {
                pollfd wake{m_wake, POLLIN, 0};
                ::poll(&wake, 1, -1);
                eventfd_t count = 0;
                ::eventfd_read(m_wake, &count);
                continue;
            }
            if (!waitAndDispatch(*connection, m_wake, -1)) {
                log().error(u"The clipboard's connection to the compositor broke");
                selection.reset();
                connection.reset();
            }
        }
        if (selection && selection->owned() && !m_keeper.isEmpty()) {
            // The keeper takes the clipboard over while it is still ours, so nothing copied
            // after the application has gone is overwritten by it.
            startKeeper(m_keeper, lastText);
            const QDeadlineTimer deadline(handOverTimeoutMs);
            while (selection->owned() && !deadline.hasExpired() &&
                   waitAndDispatch(*connection, -1, int(std::max<qint64>(1, deadline.remainingTime())))) {
            }
        }
        selection.reset();
        if (connection) {
            connection->flush(200);
        }
    }

    const QString m_displayName;
    const QString m_keeper;
    const int m_wake;
    std::mutex m_mutex;
    bool m_stopping = false;
    std::optional<QByteArray> m_pending;
    std::thread m_thread;
};

DataControlClipboard::DataControlClipboard(Options options) : m_options(std::move(options)) {}

DataControlClipboard::~DataControlClipboard() = default;

void DataControlClipboard::write(const QString& text)
{
    std::call_once(m_ownerMade,
                   [this] { m_owner = DataControlOwner::forDisplay(m_options.displayName, m_options.keeperProgram); });
    m_owner->offer(text);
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
