#include "desktop/NotificationService.h"

#include "core/SecretRedaction.h"
#include "desktop/SessionBus.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QVariantMap>

namespace vocalith {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");

std::optional<QDBusConnection> notificationBus()
{
    std::optional<QDBusConnection> bus = sessionBusIfPresent();
    if (bus && isServiceOnBus(*bus, service)) {
        return bus;
    }
    return std::nullopt;
}

}  // namespace

NotificationService::NotificationService() : NotificationService(notificationBus()) {}

NotificationService::NotificationService(std::optional<QDBusConnection> bus) : m_bus(std::move(bus))
{
    if (m_bus) {
        m_capabilities =
            m_bus->asyncCall(QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetCapabilities")));
    }
}

bool NotificationService::serverReadsMarkup()
{
    if (!m_readsMarkup) {
        if (!m_capabilities->isFinished()) {
            // Not answered yet (asked at construction): escaping is the safer guess, as most
            // servers read markup. The call is never waited for on this thread.
            return true;
        }
        const QDBusPendingReply<QStringList> reply(*m_capabilities);
        m_readsMarkup = reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
    }
    return *m_readsMarkup;
}

QCoro::Task<void> NotificationService::requestAuthorization()
{
    // The desktop notification service asks nobody's permission.
    co_return;
}

void NotificationService::notify(const QString& title, const QString& body)
{
    if (!m_bus) {
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, service, QStringLiteral("Notify"));
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("app.vocalith.Vocalith")},
        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
    };
    // The summary is never markup; the body is where the server says it reads markup.
    const QString plainBody = redactSecrets(body);
    const QString shownBody = serverReadsMarkup() ? plainBody.toHtmlEscaped() : plainBody;
    // replaces_id 0: each notification is a new one, none replaces an earlier one.
    message << QStringLiteral("Vocalith") << 0u << QString() << redactSecrets(title) << shownBody << QStringList()
            << hints << -1;
    // Sent without waiting for the reply; delivery failures are not observed.
    m_bus->send(message);
}

std::optional<QString> NotificationService::serverDescription()
{
    std::optional<QDBusConnection> bus = notificationBus();
    if (!bus) {
        return std::nullopt;
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(service, path, service, QStringLiteral("GetServerInformation"));
    const QDBusMessage reply = bus->call(call, QDBus::Block, 3000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 3) {
        return std::nullopt;
    }
    return QStringLiteral("%1 %2").arg(reply.arguments().at(0).toString(), reply.arguments().at(2).toString());
}

}  // namespace vocalith
