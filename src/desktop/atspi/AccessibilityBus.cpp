#include "desktop/atspi/AccessibilityBus.h"

#include "desktop/SessionBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>

namespace vocalith {

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString statusInterface = QStringLiteral("org.a11y.Status");
constexpr int callTimeoutMs = 3000;

}  // namespace

AccessibilityBusStatus accessibilityBusStatus()
{
    AccessibilityBusStatus status;
    const std::optional<QDBusConnection> bus = sessionBusIfPresent();
    // Only an owned name counts: activating the launcher from a status query would start
    // a bus behind the user's back.
    if (!bus || !bus->interface() || !bus->interface()->isServiceRegistered(busService).value()) {
        return status;
    }
    status.present = true;
    QDBusMessage get = QDBusMessage::createMethodCall(busService, busPath, properties, QStringLiteral("Get"));
    get << statusInterface << QStringLiteral("IsEnabled");
    const QDBusMessage reply = bus->call(get, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        status.enabled = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toBool();
    }
    return status;
}

bool enableAccessibilityBus()
{
    const std::optional<QDBusConnection> bus = sessionBusIfPresent();
    if (!bus || !isServiceOnBus(*bus, busService)) {
        return false;
    }
    QDBusMessage set = QDBusMessage::createMethodCall(busService, busPath, properties, QStringLiteral("Set"));
    set << statusInterface << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = bus->call(set, QDBus::Block, callTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace vocalith
