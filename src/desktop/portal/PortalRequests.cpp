/*
 * Sends portal method calls and pairs each later Response signal with the callback waiting for it,
 * keyed by the request's object path. call() registers the wait first, makes a blocking call, then
 * keeps, moves or drops the entry depending on the reply. onResponse() takes an entry out before
 * running its callback, so a callback runs at most once. The map has no lock, so calls and signals
 * must stay on one thread.
 */
#include "desktop/portal/PortalRequests.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace vocalith {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString response = QStringLiteral("Response");
constexpr int callTimeoutMs = 5000;

}  // namespace

PortalRequests::PortalRequests(QString tokenPrefix, QObject* parent)
    : QObject(parent), m_tokenPrefix(std::move(tokenPrefix))
{
}

QString PortalRequests::call(const QDBusConnection& bus, const QString& interface, const QString& method,
                             QVariantList arguments, QVariantMap options, Continuation then)
{
    const QString handleToken = m_tokenPrefix + QString::number(++m_tokens);
    // The portal builds the request path from the caller's unique bus name without its colon and
    // with dots as underscores: ":1.42", prefix "vocalith_keys" and the first token give
    // ".../request/1_42/vocalith_keys1".
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, handleToken);
    listen(bus, path, std::move(then));
    options.insert(QStringLiteral("handle_token"), handleToken);
    QDBusMessage message = QDBusMessage::createMethodCall(portalService, portalPath, interface, method);
    arguments.append(options);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, callTimeoutMs);
    // A blocking call does not run this thread's event loop, so an answer that came meanwhile is
    // still queued for onResponse() and the entry is still here to take out.
    auto pending = m_pending.extract(path);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        pending.mapped().bus.disconnect(portalService, path, requestInterface, response, this,
                                        SLOT(onResponse(QDBusMessage)));
        return reply.errorMessage();
    }
    const QString actual = reply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!actual.isEmpty() && actual != path) {  // an old portal that ignores handle_token
        pending.mapped().bus.disconnect(portalService, path, requestInterface, response, this,
                                        SLOT(onResponse(QDBusMessage)));
        listen(bus, actual, std::move(pending.mapped().then));
    } else {
        m_pending.insert(std::move(pending));
    }
    return {};
}

void PortalRequests::listen(const QDBusConnection& bus, const QString& path, Continuation then)
{
    m_pending.insert_or_assign(path, Pending{bus, std::move(then)});
    // connect() is not const, hence the copy; copies of a QDBusConnection share one connection.
    QDBusConnection(bus).connect(portalService, path, requestInterface, response, this, SLOT(onResponse(QDBusMessage)));
}

void PortalRequests::clear()
{
    // The callbacks are destroyed without being run, so the caller must settle whatever was
    // waiting on them.
    for (auto& [path, pending] : m_pending) {
        pending.bus.disconnect(portalService, path, requestInterface, response, this, SLOT(onResponse(QDBusMessage)));
    }
    m_pending.clear();
}

int PortalRequests::interfaceVersion(const QDBusConnection& bus, const QString& interface, QString* problem)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        portalService, portalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        *problem =
            reply.errorMessage().isEmpty() ? QStringLiteral("the desktop portal did not answer") : reply.errorMessage();
        return 0;
    }
    // Get wraps the property in a D-Bus variant, hence the second unwrapping.
    return reply.arguments().first().value<QDBusVariant>().variant().toInt();
}

void PortalRequests::onResponse(const QDBusMessage& message)
{
    const auto found = m_pending.find(message.path());
    if (found == m_pending.end() || message.arguments().size() < 2) {
        return;
    }
    // Taken out before the callback runs, because a callback may make the next call and so change
    // the map.
    Pending pending = std::move(found->second);
    m_pending.erase(found);
    pending.bus.disconnect(portalService, message.path(), requestInterface, response, this,
                           SLOT(onResponse(QDBusMessage)));
    pending.then(message.arguments().at(0).toUInt(), qdbus_cast<QVariantMap>(message.arguments().at(1)));
}

}  // namespace vocalith
