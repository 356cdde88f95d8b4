/*
 * Watches the push-to-talk key through the desktop portal's GlobalShortcuts interface on D-Bus,
 * turning its Activated and Deactivated signals into handler(true) and handler(false). start()
 * checks the key and the portal, opens a connection and asks for a session; the rest happens in
 * the answers, where the session handle is kept and, if no trigger is known by then, bind() asks
 * for the shortcut. m_session links the parts: signals are ignored while it is empty or names
 * another session. When the portal or a back end loses its owner, the session and connection are
 * dropped, and a new owner gets a fresh request.
 */
#include "desktop/portal/GlobalShortcutsKeySource.h"

#include "core/SystemLog.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>

#include <atomic>

namespace vocalith {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString sessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// start() watches these names beside the portal's own, and onPortalOwnerChanged() treats the loss
// of one like the loss of the portal.
const QStringList shortcutsBackEnds{QStringLiteral("org.freedesktop.impl.portal.desktop.kde"),
                                    QStringLiteral("org.freedesktop.impl.portal.desktop.gnome")};
// The session's token names the desktop's shortcut component: the same every run, so the
// binding (and a key the person set for it) carries over.
const QString sessionToken = QStringLiteral("vocalith");
// Sent with the request and compared again in noteBound() and isOurs(), so all three must use the
// same text.
const QString shortcutId = QStringLiteral("push-to-talk");
// Bounds the blocking Close call in stop(), which can hold up the caller for as long as five
// seconds.
constexpr int callTimeoutMs = 5000;

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("GlobalShortcutsKeySource"));
    return instance;
}

// One entry of the portal's a(sa{sv}): a shortcut's id and its properties.
struct Shortcut {
    QString id;
    QVariantMap properties;
};
using Shortcuts = QList<Shortcut>;

// Writes the D-Bus structure (sa{sv}). The order of the fields is the wire format, so this and the
// reading operator below must change together.
QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

}  // namespace

}  // namespace vocalith

// The macro has to stand at global scope, which is why the namespace is closed around it, and it
// must come before the constructor that registers the type.
Q_DECLARE_METATYPE(vocalith::Shortcut)

namespace vocalith {

// Registration has to come before the first request, because QtDBus cannot marshal a type of our
// own inside a QVariant until its operators are registered.
GlobalShortcutsKeySource::GlobalShortcutsKeySource(PushToTalkKey key) : m_key(std::move(key))
{
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<Shortcuts>();
}

// Harmless after an earlier stop() or without a start(), since stop() returns at once when nothing
// is running.
GlobalShortcutsKeySource::~GlobalShortcutsKeySource()
{
    stop();
}

// Returns the key name to ask the portal for, or nothing with the reason in `whyNot`, which may be
// null. The checks run from the general to the particular, so an unknown key is reported as such
// and not as one without a compositor name.
std::optional<QString> GlobalShortcutsKeySource::triggerFor(const PushToTalkKey& key, QString* whyNot)
{
    auto refuse = [whyNot](const QString& why) {
        if (whyNot) {
            *whyNot = why;
        }
        return std::nullopt;
    };
    if (!key.isKnown()) {
        return refuse(QStringLiteral("\"%1\" is not a key name").arg(key.name));
    }
    if (key.isFn()) {
        return refuse(QStringLiteral("Fn never reaches the desktop (the keyboard handles it)"));
    }
    const QString name = key.compositorKeyName();
    if (name.isEmpty()) {
        return refuse(QStringLiteral("%1 has no key name the desktop knows").arg(key.name));
    }
    static const QStringList modifiers{QStringLiteral("Control_L"),
                                       QStringLiteral("Control_R"),
                                       QStringLiteral("Shift_L"),
                                       QStringLiteral("Shift_R"),
                                       QStringLiteral("Alt_L"),
                                       QStringLiteral("Alt_R"),
                                       QStringLiteral("Super_L"),
                                       QStringLiteral("Super_R"),
                                       QStringLiteral("Meta_L"),
                                       QStringLiteral("Meta_R"),
                                       QStringLiteral("Hyper_L"),
                                       QStringLiteral("Hyper_R"),
                                       QStringLiteral("ISO_Level3_Shift"),
                                       QStringLiteral("ISO_Level5_Shift"),
                                       QStringLiteral("Mode_switch")};
    // Compares the compositor's name, not the one the person typed, so every spelling that leads
    // to Control_R is refused alike.
    if (modifiers.contains(name)) {
        return refuse(QStringLiteral("a modifier alone (%1) cannot be a global shortcut; choose a key such as pause, "
                                     "scrolllock or f13")
                          .arg(key.name));
    }
    return name;
}

// Sets `version` to 0 first, so the caller has a defined value even when there is no session bus.
// Any version above 0 counts as available.
Availability GlobalShortcutsKeySource::probe(int* version)
{
    if (version) {
        *version = 0;
    }
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return {false, QStringLiteral("no session bus")};
    }
    QString problem;
    const int found = PortalRequests::interfaceVersion(bus, shortcutsInterface, &problem);
    if (version) {
        *version = found;
    }
    return {found > 0, found > 0 ? QString() : QStringLiteral("the desktop portal offers no GlobalShortcuts")};
}

// A key or desktop that cannot work gives nothingToListenTo before any state is changed; `failed`
// means that the session request itself could not be made. `listening` says only that the request
// went out: the session and the binding arrive later, in the answers.
KeyStateSource::StartResult GlobalShortcutsKeySource::start(Handler handler)
{
    QString why;
    const std::optional<QString> trigger = triggerFor(m_key, &why);
    if (!trigger) {
        log().info(u"The GlobalShortcuts portal cannot watch the key: %1", {pub(why)});
        return StartResult::nothingToListenTo;
    }
    int version = 0;
    const Availability portal = probe(&version);
    if (!portal.available) {
        return StartResult::nothingToListenTo;
    }
    m_trigger = *trigger;
    m_handler = std::move(handler);
    connectToPortal();
    // Set before createSession(), because stop() does nothing unless it is set and must be able to
    // undo the connection when the request fails.
    m_started = true;
    if (!createSession()) {
        stop();
        return StartResult::failed;
    }
    // Watches on the shared session bus and not on m_bus, so it still hears the portal return
    // after disconnectFromPortal() has closed that connection.
    m_portalWatcher = new QDBusServiceWatcher(portalService, QDBusConnection::sessionBus(),
                                              QDBusServiceWatcher::WatchForOwnerChange, this);
    // The shortcuts live in the back end: the portal keeps running without it, and deaf.
    for (const QString& backEnd : shortcutsBackEnds) {
        m_portalWatcher->addWatchedService(backEnd);
    }
    connect(m_portalWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &GlobalShortcutsKeySource::onPortalOwnerChanged);
    log().info(u"Asking the GlobalShortcuts portal (version %1) for %2", {pub(version), pub(m_trigger)});
    return StartResult::listening;
}

void GlobalShortcutsKeySource::connectToPortal()
{
    // The portal names a session after the connection that made it and the token, and the back
    // end keeps the session of a portal that went away: the session made for its successor
    // comes from a new connection.
    static std::atomic<int> connections = 0;
    // Counts up across all instances in the process: the first connection is vocalith-shortcuts-1,
    // the next vocalith-shortcuts-2, so connectToBus() never hands back an earlier one.
    m_connectionName = QStringLiteral("vocalith-shortcuts-%1").arg(++connections);
    m_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                  SLOT(onActivated(QDBusMessage)));
    m_bus.connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Deactivated"), this,
                  SLOT(onDeactivated(QDBusMessage)));
}

void GlobalShortcutsKeySource::disconnectFromPortal()
{
    m_bus.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"), this,
                     SLOT(onActivated(QDBusMessage)));
    m_bus.disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Deactivated"), this,
                     SLOT(onDeactivated(QDBusMessage)));
    // Qt closes a connection only when no QDBusConnection object refers to it any more, so m_bus
    // lets go before the name is dropped. It also makes isConnected() false, which
    // onPortalOwnerChanged() relies on to connect again.
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Offers the shortcut along with the session, so a desktop that binds it at once can say so in the
// same answer. The return value covers only the sending; a refusal by the portal comes later as a
// code other than 0 and leaves m_session empty.
bool GlobalShortcutsKeySource::createSession()
{
    const Shortcuts shortcuts{{shortcutId,
                               {{QStringLiteral("description"), QStringLiteral("Dictate while held (Vocalith)")},
                                {QStringLiteral("preferred_trigger"), m_trigger}}}};
    const QVariantMap options{{QStringLiteral("session_handle_token"), sessionToken},
                              {QStringLiteral("shortcuts"), QVariant::fromValue(shortcuts)}};
    return request(QStringLiteral("CreateSession"), {}, options, [this](uint code, const QVariantMap& results) {
        if (code != 0) {
            log().error(u"The GlobalShortcuts portal did not make a session (code %1)", {pub(int(code))});
            return;
        }
        // Stored before bind() runs, which sends it, and before signals can match in isOurs().
        m_session = results.value(QStringLiteral("session_handle")).toString();
        noteBound(results);
        if (m_boundTrigger.isEmpty()) {
            bind();
        }
    });
}

// A direct change of owner has both names set, so both halves run: the old session is torn down
// first, then a new one is requested. If only the old name is set, the source stays started and
// waits.
void GlobalShortcutsKeySource::onPortalOwnerChanged(const QString& name, const QString& oldOwner,
                                                    const QString& newOwner)
{
    if (!m_started) {
        return;
    }
    if (!oldOwner.isEmpty()) {
        // Its session, the binding and any answer still awaited went with it.
        m_requests.clear();
        m_session.clear();
        disconnectFromPortal();
        m_boundTrigger.clear();
        log().error(u"The desktop portal went away (%1): push-to-talk waits for it to come back", {pub(name)});
        // No Deactivated signal can arrive on the closed connection, so without this the handler
        // would believe the key is still down.
        if (m_held) {
            m_held = false;
            log().info(u"The push-to-talk key held when the portal went away counts as let go");
            m_handler(false);
        }
    }
    if (!newOwner.isEmpty()) {
        log().info(u"The desktop portal is back (%1): asking it for %2 again", {pub(name), pub(m_trigger)});
        if (!m_bus.isConnected()) {
            connectToPortal();
        }
        createSession();
    }
}

// Needs m_session to be set. The handle came as a string but is sent as an object path, the D-Bus
// type this argument must have.
void GlobalShortcutsKeySource::bind()
{
    const Shortcuts shortcuts{{shortcutId,
                               {{QStringLiteral("description"), QStringLiteral("Dictate while held (Vocalith)")},
                                {QStringLiteral("preferred_trigger"), m_trigger}}}};
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString()}, {},
            [this](uint code, const QVariantMap& results) {
                if (code != 0) {
                    log().error(u"The desktop did not bind the push-to-talk shortcut (code %1)", {pub(int(code))});
                    return;
                }
                noteBound(results);
            });
}

// The nested list arrives as an undecoded QDBusArgument and is read with the operator above. An
// answer without a list, or without our id in it, leaves m_boundTrigger as it was.
void GlobalShortcutsKeySource::noteBound(const QVariantMap& results)
{
    Shortcuts shortcuts;
    const QVariant listed = results.value(QStringLiteral("shortcuts"));
    if (listed.canConvert<QDBusArgument>()) {
        listed.value<QDBusArgument>() >> shortcuts;
    }
    for (const Shortcut& shortcut : shortcuts) {
        if (shortcut.id == shortcutId) {
            m_boundTrigger = shortcut.properties.value(QStringLiteral("trigger_description")).toString();
        }
    }
    if (!m_boundTrigger.isEmpty()) {
        log().info(u"The desktop binds push-to-talk to %1", {pub(m_boundTrigger)});
    }
}

// The flag is cleared first, so an owner change that comes in later is ignored. Close has to be
// sent before disconnectFromPortal(), because it goes over m_bus and names the session that
// connection made.
void GlobalShortcutsKeySource::stop()
{
    if (!m_started) {
        return;
    }
    m_started = false;
    m_held = false;
    delete m_portalWatcher;
    m_portalWatcher = nullptr;
    m_requests.clear();
    // Empty when the portal has not answered yet or has gone away; there is then no session to
    // close.
    if (!m_session.isEmpty()) {
        // Waited for: a new session under the same token may follow at once (another key).
        m_bus.call(QDBusMessage::createMethodCall(portalService, m_session, sessionInterface, QStringLiteral("Close")),
                   QDBus::Block, callTimeoutMs);
        m_session.clear();
    }
    disconnectFromPortal();
    m_handler = nullptr;
}

// Gives one line in place of device paths: the desktop's own description of the trigger once it
// has reported one, and until then the name that was requested, marked "(asked for)".
QStringList GlobalShortcutsKeySource::watchedDevices() const
{
    return {QStringLiteral("GlobalShortcuts portal: %1")
                .arg(m_boundTrigger.isEmpty() ? m_trigger + QStringLiteral(" (asked for)") : m_boundTrigger)};
}

// PortalRequests reports a failure as text, so an empty string means that the call went out.
// `then` receives the portal's answer, with 0 as the code for success.
bool GlobalShortcutsKeySource::request(const QString& method, QVariantList arguments, QVariantMap options,
                                       PortalRequests::Continuation then)
{
    const QString error =
        m_requests.call(m_bus, shortcutsInterface, method, std::move(arguments), std::move(options), std::move(then));
    if (!error.isEmpty()) {
        log().error(u"GlobalShortcuts %1 failed: %2", {pub(method), pub(error)});
        return false;
    }
    return true;
}

// The signals carry the session and the shortcut id first, so the size is tested before they are
// read. The test for an empty m_session matters because an argument of another type converts to an
// empty path, which would otherwise match.
bool GlobalShortcutsKeySource::isOurs(const QDBusMessage& message) const
{
    const QList<QVariant> arguments = message.arguments();
    return arguments.size() >= 2 && !m_session.isEmpty() &&
           arguments.at(0).value<QDBusObjectPath>().path() == m_session && arguments.at(1).toString() == shortcutId;
}

// m_held records the press so that onPortalOwnerChanged() can report the release should the portal
// vanish before Deactivated arrives.
void GlobalShortcutsKeySource::onActivated(const QDBusMessage& message)
{
    if (isOurs(message) && m_handler) {
        m_held = true;
        m_handler(true);
    }
}

void GlobalShortcutsKeySource::onDeactivated(const QDBusMessage& message)
{
    if (isOurs(message) && m_handler) {
        m_held = false;
        m_handler(false);
    }
}

}  // namespace vocalith
