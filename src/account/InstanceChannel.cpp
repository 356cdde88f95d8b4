/*
 * Keeps one instance per session bus: the process that claims the service name exports an adaptor
 * object, and other processes reach it through blocking static calls. An incoming call is first
 * checked for the caller's user ID, then passed on to the InstanceChannel, as a signal or through
 * its URL handler. The object is exported before the name is claimed and withdrawn again when the
 * claim fails.
 */
#include "account/InstanceChannel.h"

#include "core/SystemLog.h"

#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusReply>
#include <QUrl>

#include <unistd.h>

namespace vocalith {

namespace {

const SystemLog& channelLog()
{
    static const SystemLog log(QStringLiteral("InstanceChannel"));
    return log;
}

// Upper limit for a blocking client call: a launch waits at most 10 seconds for an instance that
// owns the name but does not answer.
constexpr int clientTimeoutMs = 10000;

// Takes the text before the first colon: "vocalith:a" gives "vocalith", while ":a" and "a" give an
// empty string, which HandleURL refuses.
QString scheme(const QString& url)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    return colon > 0 ? url.left(colon) : QString();
}

}  // namespace

// The exported object. It is kept apart from InstanceChannel so that only these calls are
// reachable over the bus.
class InstanceChannelAdaptor : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.vocalith.Vocalith")

public:
    explicit InstanceChannelAdaptor(InstanceChannel* channel) : QObject(channel), m_channel(channel) {}

public slots:
    bool HandleURL(const QString& url)
    {
        if (!callerIsSameUser()) {
            return false;
        }
        // Case is ignored, as usual for URL schemes, so "VOCALITH:a" passes too.
        if (scheme(url).compare(QLatin1String(InstanceChannel::urlScheme), Qt::CaseInsensitive) != 0) {
            channelLog().info(u"Refused a handed-over URL that is not a vocalith: URL");
            return false;
        }
        return m_channel->handleURL(url);
    }

    void Activate()
    {
        if (callerIsSameUser()) {
            emit m_channel->activationRequested();
        }
    }

    void Press()
    {
        if (callerIsSameUser()) {
            emit m_channel->pressRequested();
        }
    }

    void Release()
    {
        if (callerIsSameUser()) {
            emit m_channel->releaseRequested();
        }
    }

    void Toggle()
    {
        if (callerIsSameUser()) {
            emit m_channel->toggleRequested();
        }
    }

private:
    // The session bus is per user already; a bus opened to others must still not let them in.
    bool callerIsSameUser() const
    {
        // A direct call inside this process has no bus message to look up, so this test must come
        // before message() is used.
        if (!calledFromDBus()) {
            return true;
        }
        // The bus itself names the user behind the sender's connection, so the caller cannot state
        // its own. A failed lookup counts as a refusal.
        const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
        if (uid.isValid() && uid.value() == ::getuid()) {
            return true;
        }
        channelLog().error(u"Refused a call from another user's connection");
        // Once an error reply is sent, Qt ignores the slot's return value: the client of HandleURL
        // receives AccessDenied instead of false, and sendURL turns that into notRunning.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Not allowed"));
        return false;
    }

    InstanceChannel* m_channel;
};

InstanceChannel::InstanceChannel(QObject* parent) : InstanceChannel(QDBusConnection::sessionBus(), parent) {}

InstanceChannel::InstanceChannel(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {}

InstanceChannel::~InstanceChannel()
{
    // This body runs before the QObject base deletes the adaptor, its child, so the path leaves
    // the bus while the adaptor still exists. An unregistered channel must not release a name that
    // it does not hold.
    if (m_registered) {
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
        m_bus.unregisterService(QString::fromLatin1(serviceName));
    }
}

bool InstanceChannel::registerInstance()
{
    // Without this, a second call would find its own object path taken and report failure.
    if (m_registered) {
        return true;
    }
    if (!m_bus.isConnected()) {
        channelLog().error(u"No session bus: %1", {pub(m_bus.lastError().message())});
        return false;
    }
    QDBusConnectionInterface* bus = m_bus.interface();
    const QString name = QString::fromLatin1(serviceName);
    // Export first so that a client that sees the name can call at once.
    auto* adaptor = new InstanceChannelAdaptor(this);
    if (!m_bus.registerObject(QString::fromLatin1(objectPath), adaptor, QDBusConnection::ExportAllSlots)) {
        delete adaptor;
        channelLog().error(u"Could not export the instance object");
        return false;
    }
    // With no queueing, a name that is already owned fails at once instead of leaving this process
    // in line to inherit it later.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus->registerService(
        name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_bus.unregisterObject(QString::fromLatin1(objectPath));
        // The channel is the adaptor's parent, so without this delete each failed attempt would
        // leave one more child behind until the channel is destroyed.
        delete adaptor;
        return false;
    }
    m_adaptor = adaptor;
    m_registered = true;
    return true;
}

InstanceChannel::HandOver InstanceChannel::sendURL(const QString& url)
{
    return sendURL(url, QDBusConnection::sessionBus());
}

InstanceChannel::HandOver InstanceChannel::sendURL(const QString& url, const QDBusConnection& bus)
{
    if (!bus.isConnected()) {
        return HandOver::notRunning;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                       QString::fromLatin1(interfaceName), QStringLiteral("HandleURL"));
    call << url;
    // Never start an instance through bus activation: the hand-over only reaches one that runs.
    call.setAutoStartService(false);
    const QDBusReply<bool> reply = QDBusConnection(bus).call(call, QDBus::Block, clientTimeoutMs);
    // An invalid reply covers a missing service, a timeout and an error reply alike; only a real
    // boolean answer can tell accepted from refused.
    if (!reply.isValid()) {
        return HandOver::notRunning;
    }
    return reply.value() ? HandOver::accepted : HandOver::refused;
}

bool InstanceChannel::activateRunningInstance()
{
    return activateRunningInstance(QDBusConnection::sessionBus());
}

bool InstanceChannel::activateRunningInstance(const QDBusConnection& bus)
{
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(QString::fromLatin1(serviceName), QString::fromLatin1(objectPath),
                                       QString::fromLatin1(interfaceName), QStringLiteral("Activate"));
    call.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection(bus).call(call, QDBus::Block, clientTimeoutMs);
    // Activate returns no value, so the arrival of a normal reply is the success; a timeout or a
    // refusal comes back as an error message.
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace vocalith

#include "InstanceChannel.moc"
// Its own meta-object code, so that the lean command-line front links this channel without the
// rest of the library.
#include "moc_InstanceChannel.cpp"
