#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>

namespace vocalith {

// The desktop portal's way of answering: a method returns a Request object's path at once, and
// the answer comes later as that object's Response signal. Each call here subscribes to the
// signal before calling, on the path the portal will use, and hands the answer to its
// continuation on the thread this object lives on.
class PortalRequests : public QObject {
    Q_OBJECT
public:
    using Continuation = std::function<void(uint code, const QVariantMap& results)>;

    // `tokenPrefix` makes the handle tokens of one user of the portal distinct from another's.
    explicit PortalRequests(QString tokenPrefix, QObject* parent = nullptr);

    // Calls `method` of `interface` with `arguments` and `options` (given a handle token); the
    // error message when the call itself failed, "" when the answer is on its way.
    QString call(const QDBusConnection& bus, const QString& interface, const QString& method, QVariantList arguments,
                 QVariantMap options, Continuation then);
    // Forgets every answer still awaited.
    void clear();

    // The version the portal gives for `interface`; 0 with `problem` said when it does not answer.
    static int interfaceVersion(const QDBusConnection& bus, const QString& interface, QString* problem);

private slots:
    void onResponse(const QDBusMessage& message);

private:
    struct Pending {
        QDBusConnection bus;
        Continuation then;
    };
    void listen(const QDBusConnection& bus, const QString& path, Continuation then);

    QString m_tokenPrefix;
    int m_tokens = 0;
    std::map<QString, Pending> m_pending;
};

}  // namespace vocalith
