/*
 * Asks the session bus whether the accessibility bus is there and enabled, turns it on, and finds
 * its address. No state is kept: each function fetches the session bus again, and its method call
 * blocks the calling thread until the reply or the three-second limit. The two queries go through
 * busWithLauncher, while enabling has its own check, isServiceOnBus.
 */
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

// The session bus, when a launcher owns the accessibility bus's name there. Only an owned name
// counts: activating the launcher from a query would start a bus behind the user's back.
std::optional<QDBusConnection> busWithLauncher()
{
    std::optional<QDBusConnection> bus = sessionBusIfPresent();
    // interface() is null on a connection that is not open, so it is tested first; a failed name
    // query makes value() false and counts as no launcher.
    if (!bus || !bus->interface() || !bus->interface()->isServiceRegistered(busService).value()) {
        return std::nullopt;
    }
    return bus;
}

}  // namespace

AccessibilityBusStatus accessibilityBusStatus()
{
    AccessibilityBusStatus status;
    const std::optional<QDBusConnection> bus = busWithLauncher();
    if (!bus) {
        return status;
    }
    // Set before the call, so a launcher that gives no usable answer still counts as present.
    status.present = true;
    QDBusMessage get = QDBusMessage::createMethodCall(busService, busPath, properties, QStringLiteral("Get"));
    get << statusInterface << QStringLiteral("IsEnabled");
    const QDBusMessage reply = bus->call(get, QDBus::Block, callTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        // Get returns its value inside a D-Bus variant, which has to be unwrapped before toBool.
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
    // Set takes its value as a variant ("ssv"); a bare bool would go out as "ssb".
    set << statusInterface << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    const QDBusMessage reply = bus->call(set, QDBus::Block, callTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

QString accessibilityBusAddress()
{
    const QByteArray fromEnvironment = qgetenv("AT_SPI_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty()) {
        return QString::fromUtf8(fromEnvironment);
    }
    const std::optional<QDBusConnection> bus = busWithLauncher();
    if (!bus) {
        return {};
    }
    QDBusMessage get = QDBusMessage::createMethodCall(busService, busPath, busService, QStringLiteral("GetAddress"));
    // The launcher may leave between the check above and this call, which would otherwise start it
    // again.
    get.setAutoStartService(false);
    const QDBusMessage reply = bus->call(get, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().first().toString();
}

}  // namespace vocalith
