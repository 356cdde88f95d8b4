#pragma once

#include "account/InstanceNames.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

namespace vocalith {

// The one running Vocalith of a session: it owns the name app.vocalith.Vocalith on the
// session bus and answers at /app/vocalith/Vocalith (interface app.vocalith.Vocalith):
//   HandleURL(s url) -> b accepted   a vocalith: URL handed over by `vocalith URL`; false when
//                                    the URL handler refused it
//   Activate()                       a second launch asks the first one to show itself
//   Press(), Release(), Toggle()     push-to-talk edges from `vocalith press`, `release`, `toggle`
// Calls from another user's connection are refused. The server side lives on the thread
// that created it; the static client side may be called from any thread.
class InstanceChannel : public QObject {
    Q_OBJECT

public:
    static constexpr const char* serviceName = instance::serviceName;
    static constexpr const char* objectPath = instance::objectPath;
    static constexpr const char* interfaceName = instance::interfaceName;
    static constexpr const char* urlScheme = "vocalith";

    explicit InstanceChannel(QObject* parent = nullptr);
    // The channel talks over `bus` instead of the session bus (tests).
    explicit InstanceChannel(const QDBusConnection& bus, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Claims the service name. False when another instance owns it or the bus is unreachable;
    // the object is then not exported.
    bool registerInstance();
    bool isRegistered() const { return m_registered; }

    // Decides whether a handed-over vocalith: URL is taken (on this object's thread); without
    // one every URL is refused. Parameters are not checked here.
    using URLHandler = std::function<bool(const QString& url)>;
    void setURLHandler(URLHandler handler) { m_urlHandler = std::move(handler); }

    enum class HandOver { accepted, refused, notRunning };
    // Client side: hands `url` to the running instance over the bus (never on a command line).
    // notRunning also when the bus is unreachable or nothing answered.
    static HandOver sendURL(const QString& url);
    static HandOver sendURL(const QString& url, const QDBusConnection& bus);
    // Client side: asks the running instance to show itself. True when one answered.
    static bool activateRunningInstance();
    static bool activateRunningInstance(const QDBusConnection& bus);

    bool handleURL(const QString& url) const { return m_urlHandler && m_urlHandler(url); }

signals:
    void activationRequested();
    // Push-to-talk edges from a caller of the same user, as they came: repeats are not filtered here.
    void pressRequested();
    void releaseRequested();
    void toggleRequested();

private:
    QDBusConnection m_bus;
    QObject* m_adaptor = nullptr;
    bool m_registered = false;
    URLHandler m_urlHandler;
};

}  // namespace vocalith
