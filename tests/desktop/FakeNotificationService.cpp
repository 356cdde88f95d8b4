/*
 * Stands in for the desktop's notification daemon on a test's bus: clients call the exported
 * slots, and what they send is kept for the test to read. Registering opens a named connection,
 * and the destructor looks it up by that name to undo the registration.
 */
#include "FakeNotificationService.h"

namespace vocalith::test {

bool FakeNotificationService::registerOnBus(const QString& busAddress)
{
    m_connectionName = QStringLiteral("fake-notifications");
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    // The object goes up before the service name, so a client that sees the name finds the object
    // behind it; the first step that fails ends the chain.
    return bus.isConnected() &&
           bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                              QDBusConnection::ExportAllSlots) &&
           bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

FakeNotificationService::~FakeNotificationService()
{
    // Empty when registerOnBus was never called; a registration that failed half way still left
    // its name, so it is undone too.
    if (!m_connectionName.isEmpty()) {
        // Taken off the connection here, on this thread: closing it goes on on the bus's own
        // thread, which must not meet this object any more.
        QDBusConnection bus(m_connectionName);
        bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

uint FakeNotificationService::Notify(const QString& appName, uint replacesId, const QString&, const QString& summary,
                                     const QString& body, const QStringList&, const QVariantMap& hints, int)
{
    received.append(Received{appName, replacesId, summary, body, hints});
    // Ids count up from 1 even for a replacement: replacesId 1 on the second call is answered with
    // 2.
    return m_nextId++;
}

QStringList FakeNotificationService::GetCapabilities()
{
    ++capabilityQuestions;
    return capabilities;
}

QString FakeNotificationService::GetServerInformation(QString& vendor, QString& version, QString& specVersion)
{
    vendor = QStringLiteral("Vocalith tests");
    version = QStringLiteral("1.0");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

}  // namespace vocalith::test
