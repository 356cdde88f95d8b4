#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace vocalith::test {

// org.freedesktop.Notifications on a connection of its own to the test's session bus; it
// records every notification it is sent.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Received {
        QString appName;
        uint replacesId = 0;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    // Registers on the session bus; false when the name cannot be taken.
    bool registerOnBus(const QString& busAddress);
    ~FakeNotificationService() override;

    QList<Received> received;
    // What GetCapabilities answers, and how often it was asked.
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("sound")};
    int capabilityQuestions = 0;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

private:
    QString m_connectionName;
    uint m_nextId = 1;
};

}  // namespace vocalith::test
