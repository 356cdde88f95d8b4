/*
 * Builds a throwaway desktop session around the running test process and takes it down again.
 * X11Environment::start first makes a scratch folder and points the process's own environment
 * variables into it, so each daemon started afterwards inherits them. It then brings up a display
 * and a session bus, and as the options ask, the accessibility bus and the portals. One `problem`
 * string carries the first failure through the stages, and later stages run only while it is
 * empty. Readiness is judged from outside, by a first line of output, a socket or a name on the
 * bus. The destructor ends the daemons and puts the variables back, also for a session that came
 * up only halfway.
 */
#include "X11Environment.h"

#include "Daemons.h"
#include "PulseAudioEnvironment.h"  // ChildProcess

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace vocalith::test {

// With -displayfd 1 the server picks a free display number itself and prints it on standard output
// once it accepts clients, so reading that line both finds the number and waits for readiness.
// -noreset keeps the server's state when its last client leaves, as happens between two tests.
std::unique_ptr<XvfbServer> XvfbServer::start(QString* error)
{
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<XvfbServer> server(new XvfbServer);
    server->m_process = std::make_unique<ChildProcess>();
    const QString number = startAndReadFirstLine(
        *server->m_process, QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
         QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24")},
        server->m_scratch.filePath(QStringLiteral("display")));
    bool ok = false;
    // Only the check matters here: an empty line from a server that never came up, or other text,
    // fails it. m_display is then still empty, which keeps the destructor's stop() from writing a
    // lock file for a display that never was.
    number.toInt(&ok);
    if (!ok) {
        if (error) {
            *error = QStringLiteral("Xvfb did not report a display");
        }
        return nullptr;
    }
    // The number stays text: a printed "99" becomes ":99".
    server->m_display = QLatin1Char(':') + number;
    return server;
}

XvfbServer::~XvfbServer()
{
    // stop() comes first because it may create the lock file that is removed next. Until the
    // server has ended, the number's lock is the server's own affair.
    stop();
    if (!m_numberLock.isEmpty()) {
        QFile::remove(m_numberLock);
    }
}

void XvfbServer::stop()
{
    // Read before stopDaemon, which is handed the pointer itself. A later call that finds no
    // process must not claim the number afresh.
    const bool wasRunning = m_process != nullptr;
    stopDaemon(m_process);
    // The display number stays taken until this object goes, by a lock file that names us as
    // X servers do: a server another test starts meanwhile would otherwise take the number, and
    // a client meant to find no server there would find that one.
    if (wasRunning && m_numberLock.isEmpty() && !m_display.isEmpty()) {
        // mid(1) drops the colon, so ":99" gives /tmp/.X99-lock, the name X servers look for.
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(m_display.mid(1)));
        // NewOnly makes creation fail when the file exists. If another server took the number in
        // the meantime, its lock is left alone, and m_numberLock stays empty so that the
        // destructor does not delete a file that is not ours.
        if (lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // X lock files hold the process id right-aligned in ten characters and a newline: 4321
            // is written as six spaces, "4321" and the line end. The id must be that of a living
            // process, since a server treats a lock whose process is gone as stale and takes the
            // number.
            lock.write(QStringLiteral("%1\n").arg(::getpid(), 10).toLatin1());
            m_numberLock = lock.fileName();
        }
    }
}

// The order of the stages follows what each daemon needs from the environment it inherits. A
// variable set after a daemon has started does not reach it, so a new stage has to come after the
// variables and sockets it depends on.
std::unique_ptr<X11Environment> X11Environment::start(const Options& options, QString* error)
{
    std::unique_ptr<X11Environment> env(new X11Environment);
    QString problem;
    if (!env->m_scratch.isValid()) {
        problem = QStringLiteral("no scratch folder");
    }
    if (problem.isEmpty()) {
        const QString root = env->m_scratch.path();
        for (const char* sub : {"home", "config", "data", "state", "cache", "runtime"}) {
            QDir(root).mkpath(QString::fromLatin1(sub));
        }
        // The XDG base directory rules ask for a runtime folder that only its owner can enter
        // (mode 0700), and programs may refuse or complain about another one.
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env->setVariable("HOME", root + QStringLiteral("/home"));
        env->setVariable("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
        env->setVariable("XDG_DATA_HOME", root + QStringLiteral("/data"));
        env->setVariable("XDG_STATE_HOME", root + QStringLiteral("/state"));
        env->setVariable("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
        env->setVariable("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
        // Null values unset a variable. What the surrounding desktop exported would otherwise lead
        // clients to its accessibility bus, or, with NO_AT_BRIDGE, keep toolkits from exposing
        // themselves to assistive tools.
        env->setVariable("AT_SPI_BUS_ADDRESS", {});
        env->setVariable("NO_AT_BRIDGE", {});
        env->setVariable("WAYLAND_DISPLAY", {});
        env->setVariable("XDG_SESSION_TYPE", QStringLiteral("x11"));
        env->setVariable("XDG_CURRENT_DESKTOP", {});
        env->setVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"));
        env->setVariable("GDK_BACKEND", {});
        if (options.sway || options.gnome || options.kde) {
            // A compositor needs the bus address when it starts, so here the bus comes before the
            // display. With Xvfb it is the other way round: DISPLAY is set first, and the bus
            // daemon inherits it.
            env->startSessionBus(&problem);
        } else {
            env->m_xserver = XvfbServer::start(&problem);
        }
    }
    if (env->m_xserver) {
        env->setVariable("DISPLAY", env->m_xserver->display());
        env->startSessionBus(&problem);
    } else if (options.sway && problem.isEmpty()) {
        // A copy, as the caller's options are const and the bus address is known only now.
        SwayCompositor::Options sway = *options.sway;
        sway.bindingEnvironment += QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + env->m_busAddress;
        env->m_sway = SwayCompositor::start(sway, &problem);
        if (env->m_sway) {
            env->setVariable("WAYLAND_DISPLAY", env->m_sway->waylandDisplay());
            env->setVariable("DISPLAY", env->m_sway->x11Display());
            env->setVariable("XDG_SESSION_TYPE", QStringLiteral("wayland"));
            env->setVariable("XDG_CURRENT_DESKTOP", QStringLiteral("sway"));
            env->setVariable("SWAYSOCK", env->m_sway->ipcSocket());
            // Undoes the "xcb" set above, so that Qt programs choose their platform for a Wayland
            // session themselves. The variable now has two saved entries, which the destructor
            // sorts out by going backwards.
            env->setVariable("QT_QPA_PLATFORM", {});
        }
    }
    if (options.gnome && problem.isEmpty()) {
        env->m_mutter =
            MutterCompositor::start(env->m_scratch.filePath(QStringLiteral("runtime")), *options.gnome, &problem);
        if (env->m_mutter) {
            env->setVariable("WAYLAND_DISPLAY", env->m_mutter->waylandDisplay());
            env->setVariable("DISPLAY", env->m_mutter->x11Display());
            env->setVariable("XAUTHORITY", env->m_mutter->xauthority());
            env->setVariable("XDG_SESSION_TYPE", QStringLiteral("wayland"));
            env->setVariable("XDG_CURRENT_DESKTOP", QStringLiteral("GNOME"));
            env->setVariable("QT_QPA_PLATFORM", {});
        }
    }
    // A machine without PipeWire is no error: kwin then starts without it, and only what needs the
    // screencast protocol is lost.
    if (options.kde && problem.isEmpty() && QFileInfo::exists(QStringLiteral("/usr/bin/pipewire"))) {
        // Plasma 6's portal back end makes a remote desktop session only with kwin's screencast
        // protocol, which kwin offers only where PipeWire runs.
        const QString runtime = env->m_scratch.filePath(QStringLiteral("runtime"));
        const QString log = env->m_scratch.filePath(QStringLiteral("pipewire.log"));
        env->m_pipewire = std::make_unique<ChildProcess>();
        if (!env->m_pipewire->start(QStringLiteral("/usr/bin/pipewire"), {}, log,
                                    {QStringLiteral("XDG_RUNTIME_DIR=") + runtime}, log)) {
            problem = QStringLiteral("cannot start pipewire");
        }
        const QDeadlineTimer deadline(10000);
        // kwin must find the socket when it starts, so wait for the file. A failed start has
        // already set `problem` and skips the loop, and a process that ends early stops the wait
        // before the ten seconds are over.
        while (problem.isEmpty() && !QFileInfo::exists(runtime + QStringLiteral("/pipewire-0"))) {
            if (deadline.hasExpired() || !env->m_pipewire->isRunning()) {
                problem = QStringLiteral("pipewire did not come up (log: %1)").arg(log);
            }
            QThread::msleep(20);
        }
    }
    if (options.kde && problem.isEmpty()) {
        env->m_kwin = KwinCompositor::start(env->m_scratch.filePath(QStringLiteral("runtime")), &problem);
        if (env->m_kwin) {
            env->setVariable("WAYLAND_DISPLAY", env->m_kwin->waylandDisplay());
            env->setVariable("DISPLAY", env->m_kwin->x11Display());
            env->setVariable("XDG_SESSION_TYPE", QStringLiteral("wayland"));
            env->setVariable("XDG_CURRENT_DESKTOP", QStringLiteral("KDE"));
            env->setVariable("QT_QPA_PLATFORM", {});
        }
    }
    if (problem.isEmpty() && options.accessibilityBus) {
        env->startAccessibilityBus(&problem);
    }
    if (problem.isEmpty() && options.gnome) {
        env->startPortals(QStringLiteral("/usr/libexec/xdg-desktop-portal-gnome"),
                          QStringLiteral("org.freedesktop.impl.portal.desktop.gnome"), &problem);
    }
    if (problem.isEmpty() && options.kde) {
        env->startPortals(QStringLiteral("/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde"),
                          QStringLiteral("org.freedesktop.impl.portal.desktop.kde"), &problem);
    }
    // Left to the end, so that gnome-shell has had the time of all the earlier stages to come up
    // and take its name on the bus.
    if (problem.isEmpty() && options.gnome && options.gnome->shell) {
        env->leaveTheOverview(&problem);
    }
    if (!problem.isEmpty()) {
        if (error) {
            *error = problem;
        }
        // Dropping `env` here runs the destructor, which ends the daemons started so far and
        // restores the variables, so a failed start leaves the process's environment as it was.
        return nullptr;
    }
    return env;
}

// Ends users before what they use: the portals and the accessibility launcher, then the
// compositor, then PipeWire, the bus and the X server. The scratch folder goes last, as a member
// declared before the daemons, so their logs and sockets have a place until the end.
X11Environment::~X11Environment()
{
    stopDaemon(m_portal);
    stopDaemon(m_portalBackEnd);
    stopDaemon(m_permissionStore);
    stopDaemon(m_a11yLauncher);
    m_sway.reset();
    m_mutter.reset();
    m_kwin.reset();
    m_pipewire.reset();
    stopDaemon(m_bus);
    m_xserver.reset();
    // Backwards, because a variable set twice has two entries and the older one holds the
    // original. If QT_QPA_PLATFORM was unset at first, the entries are "unset" and "xcb": going
    // backwards puts "xcb" back and then unsets it, while going forwards would leave "xcb" behind.
    for (auto it = m_savedVariables.rbegin(); it != m_savedVariables.rend(); ++it) {
        if (it->second) {
            qputenv(it->first.constData(), *it->second);
        } else {
            qunsetenv(it->first.constData());
        }
    }
}

// With a compositor there is no Xvfb server, so the compositors are asked first. The result is
// empty for a sway session without XWayland.
QString X11Environment::display() const
{
    if (m_sway) {
        return m_sway->x11Display();
    }
    if (m_mutter) {
        return m_mutter->x11Display();
    }
    if (m_kwin) {
        return m_kwin->x11Display();
    }
    return m_xserver ? m_xserver->display() : QString();
}

// Records the present value before changing it, with nullopt for a variable that was not set, so
// that the destructor can tell "unset" from "empty". Changes made with qputenv directly are not
// recorded and would outlive the session.
void X11Environment::setVariable(const char* name, const QString& value)
{
    m_savedVariables.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    // isNull, not isEmpty: a null string unsets the variable, while an empty but non-null one sets
    // it to nothing.
    if (value.isNull()) {
        qunsetenv(name);
    } else {
        qputenv(name, value.toLocal8Bit());
    }
}

// Like the other private start steps, this writes through `error` without a check, so callers must
// pass a real string. The public functions, where it may be null, pass a local one.
bool X11Environment::startSessionBus(QString* error)
{
    // Our own configuration: no service files, so nothing is activated behind a test's back.
    const QString config = m_scratch.filePath(QStringLiteral("session-bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    // unix:dir lets the daemon make a socket with a name of its own in the runtime folder, so the
    // address is known only from what it prints. The policy lets every client own any name, send
    // to anyone and listen in.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_scratch.filePath(QStringLiteral("runtime")))
                   .toUtf8());
    // Closing writes out the buffered text. The daemon reads the file as soon as it starts and
    // could otherwise find it empty.
    file.close();
    m_bus = std::make_unique<ChildProcess>();
    m_busAddress = startAndReadFirstLine(
        *m_bus, QStringLiteral("dbus-daemon"),
        {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
        m_scratch.filePath(QStringLiteral("session-bus.address")));
    if (m_busAddress.isEmpty()) {
        *error = QStringLiteral("dbus-daemon did not report an address");
        return false;
    }
    setVariable("DBUS_SESSION_BUS_ADDRESS", m_busAddress);
    return true;
}

bool X11Environment::startAccessibilityBus(QString* error)
{
    // A named connection of our own, not QDBusConnection::sessionBus(), which Qt keeps for the
    // life of the process. The guard gives up the name on every return path, and the connection
    // closes once `bus` is gone too.
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("x11-environment-setup"));
    auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("x11-environment-setup")); });
    if (!bus.isConnected()) {
        *error = QStringLiteral("cannot connect to the private session bus");
        return false;
    }
    m_a11yLauncher = std::make_unique<ChildProcess>();
    if (!m_a11yLauncher->start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                               {QStringLiteral("--launch-immediately"), QStringLiteral("--a11y=1")})) {
        *error = QStringLiteral("cannot start the accessibility bus launcher");
        return false;
    }
    // Asking for the address before the name is owned would start a second launcher.
    const QDeadlineTimer deadline(readinessMs);
    while (!bus.interface()->isServiceRegistered(QStringLiteral("org.a11y.Bus")).value()) {
        if (deadline.hasExpired() || !m_a11yLauncher->isRunning()) {
            *error = QStringLiteral("the accessibility bus launcher did not come up");
            return false;
        }
        QThread::msleep(20);
    }
    QDBusMessage set =
        QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    // Properties.Set takes a variant as its third argument. Without the QDBusVariant wrapper a
    // plain boolean would go out, and the call's signature would not match.
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    // A timeout also comes back as an error message, so testing for a reply covers both a refusal
    // and silence.
    if (bus.call(set, QDBus::Block, readinessMs).type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("cannot enable the accessibility bus");
        return false;
    }
    return true;
}

// Needs m_mutter, whose process is watched during the wait, so only a GNOME session may call this.
bool X11Environment::leaveTheOverview(QString* error)
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("x11-environment-shell"));
    auto disconnect = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("x11-environment-shell")); });
    const QDeadlineTimer deadline(readinessMs);
    while (!bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.Shell")).value()) {
        if (deadline.hasExpired() || !m_mutter->isRunning()) {
            *error = QStringLiteral("gnome-shell did not come up");
            return false;
        }
        QThread::msleep(20);
    }
    QDBusMessage set =
        QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
    set << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive")
        << QVariant::fromValue(QDBusVariant(false));
    if (bus.call(set, QDBus::Block, readinessMs).type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("gnome-shell stays in the overview");
        return false;
    }
    return true;
}

bool X11Environment::startPortals(const QString& backEnd, const QString& name, QString* error)
{
    // The back end first: the portal looks for it when it starts. Both are started by us (the
    // bus activates nothing), so no other installed back end comes along.
    m_backEnd = backEnd;
    // Path and name are kept because restartPortalBackEnd starts the same program again later,
    // without being told which.
    m_backEndName = name;
    // The permission store keeps what a person allowed for the next session (a remembered
    // consent, GNOME 46 and later); a desktop's bus starts it on demand.
    const QString storeLog = m_scratch.filePath(QStringLiteral("permission-store.log"));
    m_permissionStore = std::make_unique<ChildProcess>();
    if (!m_permissionStore->start(QStringLiteral("/usr/libexec/xdg-permission-store"), {QStringLiteral("--replace")},
                                  storeLog, {}, storeLog) ||
        !waitForBusName(*m_permissionStore, QStringLiteral("org.freedesktop.impl.portal.PermissionStore"))) {
        *error = QStringLiteral("xdg-permission-store did not come up (log: %1)").arg(storeLog);
        return false;
    }
    // The && keeps the front end from starting after a failed back end, so `error` still holds the
    // back end's message.
    return startPortalBackEnd(error) && startPortalFrontEnd(error);
}

// Named after the program: /usr/libexec/xdg-desktop-portal-gnome logs to
// xdg-desktop-portal-gnome.log in the scratch folder.
QString X11Environment::portalBackEndLog() const
{
    return m_scratch.filePath(QFileInfo(m_backEnd).fileName() + QStringLiteral(".log"));
}

// Searches the log as it stands at the time of the call, so the answer is empty until the back end
// has written the message. A log that cannot be opened, as in a session without portals, gives an
// empty answer as well.
QString X11Environment::remoteDesktopUnavailable() const
{
    QFile log(portalBackEndLog());
    if (!log.open(QIODevice::ReadOnly) ||
        !log.readAll().contains("zkde_screencast_unstable_v1 does not seem to be available")) {
        return {};
    }
    return QStringLiteral("Plasma 6's portal makes no remote desktop session without kwin's screencast protocol, which "
                          "kwin offers only with OpenGL compositing: this machine has no GPU render node");
}

bool X11Environment::startPortalBackEnd(QString* error)
{
    const QString& backEnd = m_backEnd;
    const QString program = QFileInfo(backEnd).fileName();
    const QString logs = portalBackEndLog();
    m_portalBackEnd = std::make_unique<ChildProcess>();
    // The KDE back end is a Qt 5 program that runs only on the session's Wayland display.
    const QStringList arguments = m_kwin ? QStringList{} : QStringList{QStringLiteral("-r")};
    const QStringList environment = m_kwin ? QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland")} : QStringList{};
    // When the program cannot be started, || skips the wait for a name that nobody would take.
    if (!m_portalBackEnd->start(backEnd, arguments, logs, environment, logs) ||
        !waitForBusName(*m_portalBackEnd, m_backEndName)) {
        *error = QStringLiteral("%1 did not come up (log: %2)").arg(program, logs);
        return false;
    }
    return true;
}

bool X11Environment::startPortalFrontEnd(QString* error)
{
    const QString portalLog = m_scratch.filePath(QStringLiteral("portal.log"));
    m_portal = std::make_unique<ChildProcess>();
    if (!m_portal->start(QStringLiteral("/usr/libexec/xdg-desktop-portal"), {QStringLiteral("-r")}, portalLog, {},
                         portalLog) ||
        !waitForBusName(*m_portal, QStringLiteral("org.freedesktop.portal.Desktop"))) {
        *error = QStringLiteral("xdg-desktop-portal did not come up (log: %1)").arg(portalLog);
        return false;
    }
    return true;
}

// Sees only that the name has an owner, not which process that is. The restarts therefore end the
// old process before they start the new one; otherwise the old owner could pass for the new.
bool X11Environment::waitForBusName(ChildProcess& process, const QString& name) const
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("x11-environment-portals"));
    auto disconnect =
        qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("x11-environment-portals")); });
    const QDeadlineTimer deadline(readinessMs);
    while (!bus.interface()->isServiceRegistered(name).value()) {
        if (deadline.hasExpired() || !process.isRunning()) {
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

void X11Environment::stopPortal()
{
    if (m_portal) {
        m_portal->signal(SIGCONT);  // a stopped portal would not end at SIGTERM
        stopDaemon(m_portal);
    }
}

bool X11Environment::restartPortal(QString* error)
{
    stopPortal();
    QString problem;
    // The local string takes the message because `error` may be null here. On success it is copied
    // too, which clears an older message in the caller's string.
    const bool started = startPortalFrontEnd(&problem);
    if (error) {
        *error = problem;
    }
    return started;
}

bool X11Environment::restartPortalBackEnd(QString* error)
{
    // The same steps as in stopPortal, for the back end. The front end runs on meanwhile, so a
    // test can watch how it copes with the change.
    if (m_portalBackEnd) {
        m_portalBackEnd->signal(SIGCONT);
        stopDaemon(m_portalBackEnd);
    }
    QString problem;
    const bool started = startPortalBackEnd(&problem);
    if (error) {
        *error = problem;
    }
    return started;
}

}  // namespace vocalith::test
