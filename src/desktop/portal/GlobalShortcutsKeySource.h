#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/KeyStateSource.h"
#include "desktop/PushToTalkKey.h"
#include "desktop/portal/PortalRequests.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusServiceWatcher;

#include <functional>
#include <map>
#include <optional>

class QDBusMessage;

namespace vocalith {

// Watches the push-to-talk key through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts), for a Wayland session where the keyboards cannot be
// read (no `input` group): the key is bound as a global shortcut of our own, with the configured
// key as its preferred trigger, and the portal's Activated and Deactivated say when it goes down
// and up, so holding it works. The binding is asked for in CreateSession (KDE Plasma 5.27's back
// end binds only from there) and, where the answer lists no trigger, again with BindShortcuts
// (later back ends). The desktop keeps the binding under the component "vocalith": a key the
// person chose for it in the desktop's shortcut settings wins over ours. The portal's name on
// the bus is followed: when it goes, a key held then counts as let go (its Deactivated will never
// come), and when a portal takes the name again, the session is made again.
class GlobalShortcutsKeySource : public QObject, public KeyStateSource {
    Q_OBJECT
public:
    explicit GlobalShortcutsKeySource(PushToTalkKey key);
    ~GlobalShortcutsKeySource() override;

    StartResult start(Handler handler) override;
    void stop() override;
    QStringList watchedDevices() const override;

    // The trigger asked for (an XDG shortcut: a keysym name, "Pause"); none, and why, for a key
    // no desktop can bind alone: Fn, a modifier, a key without a keysym name.
    static std::optional<QString> triggerFor(const PushToTalkKey& key, QString* whyNot = nullptr);
    // Whether the session bus has the portal with GlobalShortcuts, and its version there.
    static Availability probe(int* version = nullptr);
    // The trigger the desktop reports for our shortcut; empty until it has answered.
    QString boundTrigger() const { return m_boundTrigger; }

private slots:
    void onActivated(const QDBusMessage& message);
    void onDeactivated(const QDBusMessage& message);
    void onPortalOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    void connectToPortal();
    void disconnectFromPortal();
    bool createSession();
    bool request(const QString& method, QVariantList arguments, QVariantMap options, PortalRequests::Continuation then);
    void bind();
    void noteBound(const QVariantMap& results);
    bool isOurs(const QDBusMessage& message) const;

    PushToTalkKey m_key;
    QString m_trigger;
    Handler m_handler;
    QDBusConnection m_bus{QString()};
    QString m_connectionName;
    QString m_session;
    QString m_boundTrigger;
    PortalRequests m_requests{QStringLiteral("vocalith_keys")};
    bool m_started = false;
    bool m_held = false;  // Activated came, Deactivated not yet
    QDBusServiceWatcher* m_portalWatcher = nullptr;
};

}  // namespace vocalith
