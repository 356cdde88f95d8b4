#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QStringList>

namespace vocalith::test {

// org.kde.StatusNotifierWatcher on a connection of its own to the test's session bus, with a
// host registered, as a panel that shows tray items (waybar, KDE's, GNOME's extension) offers;
// it records the items that register.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)

public:
    // Registers on the session bus; false when the name cannot be taken.
    bool registerOnBus(const QString& busAddress);
    ~FakeStatusNotifierWatcher() override;

    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }

    // What items gave when they registered: a bus name, or an object path on the caller's.
    QStringList items;

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

private:
    QString m_connectionName;
};

}  // namespace vocalith::test
