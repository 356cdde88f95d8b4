/*
 * Opens a named bus connection in registerOnBus, collects registrations in `items` as D-Bus calls
 * arrive, and drops the connection by that name on destruction.
 */
#include "FakeStatusNotifierWatcher.h"

namespace vocalith::test {

bool FakeStatusNotifierWatcher::registerOnBus(const QString& busAddress)
{
    m_connectionName = QStringLiteral("fake-status-notifier-watcher");
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress, m_connectionName);
    // The object is exported before the name is claimed, so whoever sees the name appear can
    // already call it.
    return bus.isConnected() &&
           bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) &&
           bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    // Set even when registration failed, so that connection is closed too.
    if (!m_connectionName.isEmpty()) {
        QDBusConnection::disconnectFromBus(m_connectionName);
    }
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierItem(const QString& service)
{
    // Not deduplicated: registering twice gives two entries.
    items.append(service);
}

void FakeStatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {}

}  // namespace vocalith::test
