/*
 * Keeps one keyboard session with the RemoteDesktop portal and sends keysyms through it. A
 * PortalAgent on its own thread walks the chain CreateSession, SelectDevices, Start, each step
 * begun from the previous answer, and follows the signals that tell when the session, the portal
 * or its back end is gone. The public methods run on the caller's thread: they pass work to the
 * agent by queued invocation, or read the state the two sides share under a lock. keysym() calls
 * the bus directly from the caller's thread and records which keys are down, so that a later
 * session can let go of those a lost one left pressed.
 */
#include "desktop/portal/RemoteDesktopSession.h"

#include "core/SystemLog.h"
#include "core/XdgBaseDirectory.h"
#include "desktop/DesktopErrors.h"
#include "desktop/portal/PortalRequests.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSaveFile>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace vocalith {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString remoteDesktopInterface = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// The back ends that serve RemoteDesktop; the portal keeps answering keys after its back end
// went away, and nothing arrives.
const QStringList remoteDesktopBackEnds{QStringLiteral("org.freedesktop.impl.portal.desktop.kde"),
                                        QStringLiteral("org.freedesktop.impl.portal.desktop.gnome")};
constexpr uint keyboardDevice = 1;
constexpr uint persistUntilRevoked = 2;
constexpr int callTimeoutMs = 5000;
constexpr std::uint32_t shiftKeysym = 0xFFE1;
constexpr std::uint32_t level3Keysym = 0xFE03;  // ISO_Level3_Shift (AltGr)

const SystemLog& portalLog()
{
    static const SystemLog log(QStringLiteral("RemoteDesktopSession"));
    return log;
}

// Looks for a bus without opening a connection: an address in the environment, or the socket in
// the runtime directory. With neither, libdbus could fall back to starting a bus of its own.
bool sessionBusAddressKnown()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
           (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
            QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));
}

QDBusMessage keysymCall(const QString& session, std::uint32_t keysym, bool pressed)
{
    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, remoteDesktopInterface,
                                                       QStringLiteral("NotifyKeyboardKeysym"));
    // The C++ types decide the D-Bus signature, here object path, options map, int32 and uint32,
    // so the casts matter: another integer type would make a message the portal does not accept.
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap() << static_cast<int>(keysym)
         << static_cast<uint>(pressed ? 1 : 0);
    return call;
}

// The keys the portal took a press of and no release yet, and whether a key of the text being
// typed went unanswered.
struct KeysDown {
    // Separate from the status lock because keysym() holds it through a blocking call; status()
    // stays readable meanwhile.
    std::mutex lock;
    std::set<std::uint32_t> down;
    // Set by an unanswered key, cleared by newText() or when a new session starts.
    bool hung = false;
};

}  // namespace

QString describe(RemoteDesktopSession::State state)
{
    switch (state) {
    case RemoteDesktopSession::State::absent:
        return QStringLiteral("no RemoteDesktop portal");
    case RemoteDesktopSession::State::notAsked:
        return QStringLiteral("not asked yet");
    case RemoteDesktopSession::State::asking:
        return QStringLiteral("waiting for the person's answer");
    case RemoteDesktopSession::State::granted:
        return QStringLiteral("allowed");
    case RemoteDesktopSession::State::refused:
        return QStringLiteral("refused");
    case RemoteDesktopSession::State::ended:
        return QStringLiteral("ended");
    }
    return {};
}

// Lives on the session's thread: makes the bus connection there and receives the portal's
// signals there.
class PortalAgent : public QObject {
    Q_OBJECT
public:
    // The pointers lead into the session's Impl, which must outlive this object; the session's
    // destructor sees to that by waiting for the thread.
    explicit PortalAgent(RemoteDesktopSession::Status* status, std::mutex* lock, std::condition_variable* changed,
                         KeysDown* keys)
        : m_status(status), m_lock(lock), m_changed(changed), m_keys(keys)
    {
    }

    std::function<void(const RemoteDesktopSession::Status&)> listener;  // under *m_lock

    // Returns a copy under the lock, since keysym() asks from the typing thread. Copies share one
    // connection.
    QDBusConnection bus() const
    {
        std::lock_guard guard(*m_lock);
        return m_bus;
    }
    QString sessionHandle() const
    {
        std::lock_guard guard(*m_lock);
        return m_session;
    }

    // Run once, from the constructor, which waits for it; a missing bus therefore shows as absent
    // as soon as the session object exists.
    Q_INVOKABLE void connectBus()
    {
        if (!sessionBusAddressKnown()) {
            setState(RemoteDesktopSession::State::absent, QStringLiteral("no session bus"));
            return;
        }
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("vocalith-remote-desktop"));
        {
            std::lock_guard guard(*m_lock);
            m_bus = bus;
        }
        if (!bus.isConnected()) {
            setState(RemoteDesktopSession::State::absent, QStringLiteral("no session bus"));
            return;
        }
        bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                    SLOT(onNameOwnerChanged(QString, QString, QString)));
    }

    Q_INVOKABLE void start()
    {
        {
            std::lock_guard guard(*m_lock);
            // A session being asked for or already granted is left alone, so repeated calls do not
            // open a second one or a second dialog.
            if (m_status->state == RemoteDesktopSession::State::asking ||
                m_status->state == RemoteDesktopSession::State::granted) {
                return;
            }
        }
        const QDBusConnection connection = bus();
        QString problem;
        const int version = connection.isConnected()
                                ? PortalRequests::interfaceVersion(connection, remoteDesktopInterface, &problem)
                                : 0;
        {
            std::lock_guard guard(*m_lock);
            m_status->portalVersion = version;
        }
        if (version == 0) {
            setState(RemoteDesktopSession::State::absent, problem);
            return;
        }
        // Set before the request: when the call itself fails, request() reaches fail() before it
        // returns, and setting the state afterwards would overwrite the refusal with asking.
        setState(RemoteDesktopSession::State::asking, {});
        // The token becomes the last element of the session's object path; the counter makes it
        // differ from one attempt to the next.
        QVariantMap options{{QStringLiteral("session_handle_token"), token()}};
        request(QStringLiteral("CreateSession"), {}, options, [this](uint code, const QVariantMap& results) {
            if (code != 0) {
                fail(code, QStringLiteral("the portal did not make a session"));
                return;
            }
            // The portal sends the handle as a plain string, so later calls wrap it in a
            // QDBusObjectPath.
            const QString session = results.value(QStringLiteral("session_handle")).toString();
            {
                std::lock_guard guard(*m_lock);
                m_session = session;
            }
            // The handle is stored before this subscription because onSessionClosed() compares the
            // signal's path with it.
            bus().connect(portalService, session, sessionInterface, QStringLiteral("Closed"), this,
                          SLOT(onSessionClosed(QDBusMessage)));
            selectDevices();
        });
    }

    // Acts only on ended or absent. A refusal stays a refusal until start() is called, so that
    // typing alone does not ask the person again.
    Q_INVOKABLE void reopen()
    {
        RemoteDesktopSession::State state = RemoteDesktopSession::State::notAsked;
        {
            std::lock_guard guard(*m_lock);
            state = m_status->state;
        }
        if (state == RemoteDesktopSession::State::ended || state == RemoteDesktopSession::State::absent) {
            portalLog().info(u"Asking the RemoteDesktop portal for a session again (the last one: %1)",
                             {pub(describe(state))});
            start();
        }
    }

    // Waits up to the call timeout for the portal's reply, which is ignored: the session counts as
    // ended here either way.
    Q_INVOKABLE void close()
    {
        const QString session = sessionHandle();
        if (!session.isEmpty()) {
            bus().call(
                QDBusMessage::createMethodCall(portalService, session, sessionInterface, QStringLiteral("Close")),
                QDBus::Block, callTimeoutMs);
        }
        ended(QStringLiteral("closed by Vocalith"));
    }

public slots:
    void onSessionClosed(const QDBusMessage& message)
    {
        // A Closed signal from an earlier session has another path, and once ended() has cleared
        // the handle a late one matches nothing.
        if (message.path() == sessionHandle()) {
            ended(QStringLiteral("the desktop ended the session"));
        }
    }

    void onNameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
    {
        // An empty new owner means the name has left the bus; a handover to another owner is not
        // treated as a loss.
        if (remoteDesktopBackEnds.contains(name) && newOwner.isEmpty()) {
            std::unique_lock guard(*m_lock);
            const bool granted = m_status->state == RemoteDesktopSession::State::granted;
            // Let go before the calls below, which take the same non-recursive mutex again.
            guard.unlock();
            if (granted) {
                // The portal itself is still running here and would keep the session, so it is
                // told to close it.
                closeQuietly();
                ended(QStringLiteral("the desktop portal's back end went away"));
            }
        }
        if (name == portalService && newOwner.isEmpty()) {
            std::unique_lock guard(*m_lock);
            const auto state = m_status->state;
            guard.unlock();
            if (state == RemoteDesktopSession::State::granted || state == RemoteDesktopSession::State::asking) {
                // With the portal gone the awaited answers cannot come, and there is nobody to
                // send Close to. Dropping them also keeps an old callback from continuing the
                // chain in a new session.
                m_requests->clear();
                ended(QStringLiteral("the desktop portal went away"));
                bool keysLeftDown = false;
                {
                    // Taking this lock waits for a keysym() call in progress, so a press it is
                    // about to record is counted.
                    std::lock_guard keys(m_keys->lock);
                    keysLeftDown = !m_keys->down.empty();
                }
                if (keysLeftDown) {
                    // They repeat in the focused field until a session of the desktop's lets
                    // them go; asking starts a portal where the bus can start one.
                    portalLog().info(u"The portal went away with keys down: asking for a session at once");
                    // Works only after ended() above: start() returns at once while the state is
                    // still granted or asking.
                    start();
                }
            }
        }
    }

private:
    using Continuation = PortalRequests::Continuation;

    QString token() { return QStringLiteral("vocalith%1").arg(++m_tokens); }

    void request(const QString& method, QVariantList arguments, QVariantMap options, Continuation then)
    {
        const QString error = m_requests->call(bus(), remoteDesktopInterface, method, std::move(arguments),
                                               std::move(options), std::move(then));
        // When the call fails its continuation is not run, so the failure is reported here. Code 2
        // is the portal's own code for a request that ended in some way other than success or the
        // person's cancelling.
        if (!error.isEmpty()) {
            fail(2, QStringLiteral("%1 failed: %2").arg(method, error));
        }
    }

    void selectDevices()
    {
        QVariantMap options{{QStringLiteral("types"), keyboardDevice}};
        int version = 0;
        {
            std::lock_guard guard(*m_lock);
            version = m_status->portalVersion;
        }
        // Persistence options came with version 2 of the interface. With a kept token the portal
        // can restore the earlier permission; a missing, unreadable or empty file just means
        // asking without one.
        if (version >= 2) {
            options.insert(QStringLiteral("persist_mode"), persistUntilRevoked);
            QFile file(RemoteDesktopSession::restoreTokenPath());
            if (file.open(QIODevice::ReadOnly)) {
                const QString kept = QString::fromUtf8(file.readAll()).trimmed();
                if (!kept.isEmpty()) {
                    options.insert(QStringLiteral("restore_token"), kept);
                }
            }
        }
        // The session handle is read anew at each step. Start goes out only once the keyboard has
        // been selected, and its answer carries the person's decision.
        request(QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(sessionHandle()))}, options,
                [this](uint code, const QVariantMap&) {
                    if (code != 0) {
                        fail(code, QStringLiteral("the portal refused a keyboard"));
                        return;
                    }
                    request(QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(sessionHandle())), QString()},
                            {}, [this](uint startCode, const QVariantMap& results) { started(startCode, results); });
                });
    }

    void started(uint code, const QVariantMap& results)
    {
        if (code != 0) {
            // Response code 1 means the person cancelled; other non-zero codes mean the request
            // ended otherwise.
            fail(code, code == 1 ? QStringLiteral("the person did not allow it")
                                 : QStringLiteral("the portal could not start the session"));
            return;
        }
        // `devices` is a bit mask: 3 & 1 is 1 and passes, 2 & 1 is 0 and counts as refused. An
        // answer without the entry is accepted.
        if ((results.value(QStringLiteral("devices")).toUInt() & keyboardDevice) == 0 &&
            results.contains(QStringLiteral("devices"))) {
            fail(1, QStringLiteral("the keyboard was not allowed"));
            return;
        }
        const QString restoreToken = results.value(QStringLiteral("restore_token")).toString();
        if (!restoreToken.isEmpty()) {
            // Each token received replaces the kept one, so the next selectDevices() offers the
            // latest.
            keepRestoreToken(restoreToken);
        }
        // The compositor makes the seat's keyboard at the session's first key: until then no
        // window has the keyboard focus, keys are lost and a changed clipboard reaches nobody.
        for (const bool pressed : {true, false}) {
            // Sent straight over the bus, because keysym() turns keys down until the state is
            // granted. A Shift press and release inserts no character.
            bus().call(keysymCall(sessionHandle(), shiftKeysym, pressed), QDBus::Block, callTimeoutMs);
        }
        // Done before the state becomes granted: from then on other threads may press keys, and a
        // late release could let go of one of those.
        releaseKeysLeftDown();
        setState(RemoteDesktopSession::State::granted, {});
    }

    // A portal that went away between a press and its release leaves the key down in the
    // compositor (with the level's modifier the back end added), repeating in the focused field.
    void releaseKeysLeftDown()
    {
        std::set<std::uint32_t> left;
        {
            std::lock_guard keys(m_keys->lock);
            // The swap takes the keys and empties the record in one step under the lock, so the
            // blocking calls below run without holding it.
            left.swap(m_keys->down);
            m_keys->hung = false;
        }
        if (left.empty()) {
            return;
        }
        portalLog().info(u"Letting go of %1 keys the last session left down", {pub(qint64(left.size()))});
        // With only "A" (0x41) left down, the loop releases 0x41, 0xFE03 and 0xFFE1, the set's
        // ascending order. The replies are not looked at.
        left.insert({shiftKeysym, level3Keysym});
        for (const std::uint32_t keysym : left) {
            bus().call(keysymCall(sessionHandle(), keysym, false), QDBus::Block, callTimeoutMs);
        }
    }

    static void keepRestoreToken(const QString& restoreToken)
    {
        const QString path = RemoteDesktopSession::restoreTokenPath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QSaveFile writes to a temporary file and renames it on commit, so an interrupted write
        // leaves the earlier token whole. If the file cannot be opened, typing still works and
        // only the remembered permission is lost.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            return;
        }
        // Set before the token is written, so its content is at no time readable by other users.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(restoreToken.toUtf8());
        file.commit();
    }

    // Every failed step of the chain ends here as refused, a failed call as well as the person's
    // no. A session already made is closed first; if CreateSession failed there is no handle and
    // closeQuietly() does nothing.
    void fail(uint code, const QString& why)
    {
        portalLog().info(u"Typing through the RemoteDesktop portal was not allowed: %1 (code %2)",
                         {pub(why), pub(static_cast<int>(code))});
        closeQuietly();
        setState(RemoteDesktopSession::State::refused, why);
    }

    void ended(const QString& why)
    {
        portalLog().info(u"The RemoteDesktop session ended: %1", {pub(why)});
        {
            std::lock_guard guard(*m_lock);
            // Cleared before the new state is announced, so whoever is told of the end no longer
            // finds a handle.
            m_session.clear();
        }
        setState(RemoteDesktopSession::State::ended, why);
    }

    // Does not wait for a reply, so the agent's thread is not held up. The lock is taken only
    // after the call, because bus() takes it too.
    void closeQuietly()
    {
        const QString session = sessionHandle();
        if (!session.isEmpty()) {
            bus().call(
                QDBusMessage::createMethodCall(portalService, session, sessionInterface, QStringLiteral("Close")),
                QDBus::NoBlock);
            std::lock_guard guard(*m_lock);
            m_session.clear();
        }
    }

    void setState(RemoteDesktopSession::State state, const QString& detail)
    {
        std::function<void(const RemoteDesktopSession::Status&)> notify;
        RemoteDesktopSession::Status now;
        {
            std::lock_guard guard(*m_lock);
            m_status->state = state;
            m_status->detail = detail;
            now = *m_status;
            // Status and listener are copied under the lock and used after it, so a listener may
            // call status() without deadlock. It runs on the agent's thread, so it must not call
            // reopen() or close(), which block until that same thread has served them.
            notify = listener;
        }
        m_changed->notify_all();
        if (notify) {
            notify(now);
        }
    }

    RemoteDesktopSession::Status* m_status;
    std::mutex* m_lock;
    std::condition_variable* m_changed;
    KeysDown* m_keys;
    // QDBusConnection has no default constructor; this one is unconnected until connectBus()
    // replaces it.
    QDBusConnection m_bus{QString()};
    QString m_session;
    PortalRequests* m_requests = new PortalRequests(QStringLiteral("vocalith_request"), this);  // moves with us
    int m_tokens = 0;
};

struct RemoteDesktopSession::Impl {
    // Guards `status` and also the agent's bus, session handle and listener; `changed` is
    // signalled after each change of state. The key record has its own lock.
    mutable std::mutex lock;
    mutable std::condition_variable changed;
    Status status;
    QThread thread;
    PortalAgent* agent = nullptr;
    KeysDown keys;
};

RemoteDesktopSession& RemoteDesktopSession::shared()
{
    static auto* session = new RemoteDesktopSession;  // kept for the process's life, like its session
    return *session;
}

RemoteDesktopSession::RemoteDesktopSession() : d(std::make_unique<Impl>())
{
    d->thread.setObjectName(QStringLiteral("RemoteDesktop"));
    // Created without a parent, since an object with one cannot be moved to another thread. It is
    // deleted on its own thread when that finishes.
    d->agent = new PortalAgent(&d->status, &d->lock, &d->changed, &d->keys);
    d->agent->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->agent, &QObject::deleteLater);
    d->thread.start();
    // Needs the thread's event loop, so it comes after start(); a blocking invocation on a thread
    // that is not running would wait forever.
    QMetaObject::invokeMethod(d->agent, "connectBus", Qt::BlockingQueuedConnection);
}

RemoteDesktopSession::~RemoteDesktopSession()
{
    d->thread.quit();
    // Impl holds the status, locks and key record the agent points to, so the thread must have
    // finished before they are destroyed.
    d->thread.wait();
}

// Only asks for the interface version, over the application's common session bus connection, so no
// dialog appears. The result tells whether the portal exists: notAsked says nothing about a
// session that shared() may already hold.
RemoteDesktopSession::Status RemoteDesktopSession::probe()
{
    Status status;
    if (!sessionBusAddressKnown()) {
        status.state = State::absent;
        status.detail = QStringLiteral("no session bus");
        return status;
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    status.portalVersion =
        bus.isConnected() ? PortalRequests::interfaceVersion(bus, remoteDesktopInterface, &status.detail) : 0;
    status.state = status.portalVersion > 0 ? State::notAsked : State::absent;
    return status;
}

RemoteDesktopSession::Status RemoteDesktopSession::status() const
{
    std::lock_guard guard(d->lock);
    return d->status;
}

// Returns at once; the outcome arrives through status() or the listener.
void RemoteDesktopSession::start()
{
    QMetaObject::invokeMethod(d->agent, "start", Qt::QueuedConnection);
}

RemoteDesktopSession::State RemoteDesktopSession::waitWhileAsking(int timeoutMs) const
{
    std::unique_lock guard(d->lock);
    // notAsked counts as waiting too, because a queued start() may not have run yet. If nobody
    // called start(), the whole timeout passes; after a timeout the returned state may still be
    // asking.
    d->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                        [this] { return d->status.state != State::asking && d->status.state != State::notAsked; });
    return d->status.state;
}

RemoteDesktopSession::State RemoteDesktopSession::reopen(int timeoutMs)
{
    // Blocks until the agent has left ended or absent for asking; with a queued call the wait
    // below would see the old state and return at once. The timeout covers only that wait, and the
    // agent's own bus calls come on top.
    QMetaObject::invokeMethod(d->agent, "reopen", Qt::BlockingQueuedConnection);
    return waitWhileAsking(timeoutMs);
}

// The listener hears later changes only; it is not called with the present state.
void RemoteDesktopSession::setListener(std::function<void(const Status&)> listener)
{
    std::lock_guard guard(d->lock);
    d->agent->listener = std::move(listener);
}

Result<void> RemoteDesktopSession::keysym(std::uint32_t keysym, bool pressed)
{
    const QString session = d->agent->sessionHandle();
    if (status().state != State::granted || session.isEmpty()) {
        return makeError(TextInsertionServiceError::accessibilityPermissionMissing,
                         QStringLiteral("typing through the RemoteDesktop portal is not allowed"));
    }
    const QDBusMessage call = keysymCall(session, keysym, pressed);
    QDBusConnection bus = d->agent->bus();
    // Held through the blocking call, so keys go out one at a time and the record matches what the
    // portal answered.
    std::lock_guard keys(d->keys.lock);
    // Without this mark each further key would wait out the 5000 ms timeout: ten more presses
    // would take 50 seconds. Releases of keys recorded as down are still sent, without waiting, so
    // a chord that failed at V lets go of Control.
    if (d->keys.hung) {
        // Queued behind the unanswered key, so the portal releases it if it ever wakes up.
        if (!pressed && d->keys.down.erase(keysym) > 0) {
            bus.send(call);
        }
        return makeError(TextInsertionServiceError::eventCreationFailed,
                         QStringLiteral("the RemoteDesktop portal did not answer an earlier key"));
    }
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage) {
        if (pressed) {
            d->keys.down.insert(keysym);
        } else {
            d->keys.down.erase(keysym);
        }
        return {};
    }
    const QDBusError::ErrorType error = QDBusError(reply).type();
    // Only silence sets the mark. An error the portal did answer with fails this key alone, and
    // the next one is tried normally.
    if (error == QDBusError::NoReply || error == QDBusError::Timeout) {
        d->keys.hung = true;
        portalLog().error(u"The RemoteDesktop portal did not answer a key (%1); no more keys of this text are sent",
                          {pub(reply.errorMessage())});
        // An unanswered press is not in the record, so a later session would not release it; that
        // is done here. An unanswered release stays recorded and is repeated when the next session
        // starts.
        if (pressed) {
            bus.send(keysymCall(session, keysym, false));  // the press may still arrive: its release follows it
        }
    }
    return makeError(TextInsertionServiceError::eventCreationFailed,
                     QStringLiteral("the RemoteDesktop portal did not take a key: %1").arg(reply.errorMessage()));
}

void RemoteDesktopSession::newText()
{
    std::lock_guard keys(d->keys.lock);
    // Keys still recorded as down are kept, since they are real presses that await their release.
    d->keys.hung = false;
}

void RemoteDesktopSession::close()
{
    QMetaObject::invokeMethod(d->agent, "close", Qt::BlockingQueuedConnection);
}

QString RemoteDesktopSession::restoreTokenPath()
{
    return xdgBaseDirectory("XDG_STATE_HOME", ".local/state") + QStringLiteral("/vocalith/remote-desktop-token");
}

}  // namespace vocalith

#include "RemoteDesktopSession.moc"
