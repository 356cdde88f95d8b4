/*
 * Finds the user's D-Bus session bus without starting one, and asks a bus whether a service is
 * running or could be started.
 */
#include "desktop/SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>

namespace vocalith {

std::optional<QDBusConnection> sessionBusIfPresent()
{
    const QString runtimeBus = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    // An explicit address is enough, and so is the socket in the runtime directory. The directory
    // variable is tested by itself because without it the path would be just "/bus".
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !QFileInfo::exists(runtimeBus))) {
        return std::nullopt;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    return bus;
}

bool isServiceOnBus(const QDBusConnection& bus, const QString& service)
{
    QDBusConnectionInterface* daemon = bus.interface();
    if (!daemon) {
        return false;
    }
    // A current owner settles the question; the list of startable names is fetched only when there
    // is none.
    if (daemon->isServiceRegistered(service).value()) {
        return true;
    }
    return daemon->activatableServiceNames().value().contains(service);
}

}  // namespace vocalith
