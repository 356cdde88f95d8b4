#include "X11Environment.h"

#include "PulseAudioEnvironment.h"  // ChildProcess

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace vocalith::test {

namespace {

constexpr int readinessMs = 30000;  // generous: the machine may be loaded

// Each daemon leads its own process group (ChildProcess spawns it so), and stopping it also
// stops what it started.
void stopDaemon(std::unique_ptr<ChildProcess>& process)
{
    if (!process) {
        return;
    }
    const pid_t group = process->pid();
    if (group > 0) {
        ::kill(-group, SIGTERM);
        if (!process->waitForExit(10000)) {
            ::kill(-group, SIGKILL);
            process->waitForExit(10000);
        }
        ::kill(-group, SIGKILL);  // anything of the group still around
    }
    process.reset();
}

// Starts a daemon whose output goes to `outputFile` and returns the first line it prints
// there; empty when it prints none in time.
QString startAndReadFirstLine(ChildProcess& process, const QString& program, const QStringList& arguments,
                              const QString& outputFile)
{
    if (!process.start(program, arguments, outputFile, {}, QStringLiteral("/dev/null"))) {
        return {};
    }
    return waitForOutputLine(process, outputFile, {}, readinessMs);
}

}  // namespace

std::unique_ptr<XvfbServer> XvfbServer::start(QString* error)
{
    std::unique_ptr<XvfbServer> server(new XvfbServer);
    server->m_process = std::make_unique<ChildProcess>();
    const QString number = startAndReadFirstLine(
        *server->m_process, QStringLiteral("Xvfb"),
        {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
         QStringLiteral("-noreset"), QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24")},
        server->m_scratch.filePath(QStringLiteral("display")));
    bool ok = false;
    number.toInt(&ok);
    if (!ok) {
        if (error) {
            *error = QStringLiteral("Xvfb did not report a display");
        }
        return nullptr;
    }
    server->m_display = QLatin1Char(':') + number;
    return server;
}

XvfbServer::~XvfbServer()
{
    stop();
    if (!m_numberLock.isEmpty()) {
        QFile::remove(m_numberLock);
    }
}

void XvfbServer::stop()
{
    const bool wasRunning = m_process != nullptr;
    stopDaemon(m_process);
    // The display number stays taken until this object goes, by a lock file that names us as
    // X servers do: a server another test starts meanwhile would otherwise take the number, and
    // a client meant to find no server there would find that one.
    if (wasRunning && m_numberLock.isEmpty() && !m_display.isEmpty()) {
        QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(m_display.mid(1)));
        if (lock.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            lock.write(QStringLiteral("%1\n").arg(::getpid(), 10).toLatin1());
            m_numberLock = lock.fileName();
        }
    }
}

std::unique_ptr<SwayCompositor> SwayCompositor::start(const Options& options, QString* error)
{
    std::unique_ptr<SwayCompositor> sway(new SwayCompositor);
    auto fail = [error](const QString& problem) {
        if (error) {
            *error = problem;
        }
        return nullptr;
    };
    const QString runtime = sway->m_runtime.path();
    QFile config(sway->m_runtime.filePath(QStringLiteral("config")));
    if (!sway->m_runtime.isValid() || !config.open(QIODevice::WriteOnly)) {
        return fail(QStringLiteral("no scratch folder for sway"));
    }
    QStringList lines{options.xwayland ? QStringLiteral("xwayland enable") : QStringLiteral("xwayland disable"),
                      QStringLiteral("output * resolution 1280x1024")};
    lines += options.extraConfig;
    config.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    config.close();

    // Where user namespaces are not allowed (a chroot), sway runs as nobody instead: it works
    // the same, but what its bindings start cannot reach our session bus.
    const QStringList userNamespace{QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
                                    QStringLiteral("--map-group=1000")};
    sway->m_bindingsRunAsUs =
        ChildProcess::run(QStringLiteral("unshare"), userNamespace + QStringList{QStringLiteral("true")}, 10000) == 0;
    QString program = QStringLiteral("unshare");
    QStringList command = userNamespace;
    if (!sway->m_bindingsRunAsUs) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            return fail(QStringLiteral("no user namespaces and no user nobody to run sway as"));
        }
        for (const QString& path : {runtime, config.fileName()}) {
            [[maybe_unused]] const int changed =
                ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid);
        }
        program = QStringLiteral("setpriv");
        command = {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                   QStringLiteral("--clear-groups")};
    }
    command += QStringList{QStringLiteral("env"),
                           QStringLiteral("-i"),
                           QStringLiteral("PATH=") + qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")),
                           QStringLiteral("HOME=") + runtime,
                           QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
                           QStringLiteral("WLR_BACKENDS=headless"),
                           QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                           QStringLiteral("WLR_RENDERER=pixman")};
    command += options.bindingEnvironment;
    command << QStringLiteral("sway") << QStringLiteral("-c") << config.fileName();
    sway->m_process = std::make_unique<ChildProcess>();
    if (!sway->m_process->start(program, command, sway->m_runtime.filePath(QStringLiteral("log")), {},
                                sway->m_runtime.filePath(QStringLiteral("log")))) {
        return fail(QStringLiteral("cannot start sway"));
    }
    sway->m_waylandDisplay = sway->m_runtime.filePath(QStringLiteral("wayland-1"));
    const QDeadlineTimer deadline(readinessMs);
    while (sway->m_ipcSocket.isEmpty() || sway->message({QStringLiteral("-t"), QStringLiteral("get_version")}) != 0) {
        if (deadline.hasExpired() || !sway->m_process->isRunning()) {
            return fail(QStringLiteral("sway did not come up"));
        }
        const QStringList sockets =
            QDir(runtime).entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System | QDir::Files);
        if (!sockets.isEmpty()) {
            sway->m_ipcSocket = runtime + QLatin1Char('/') + sockets.first();
        }
        QThread::msleep(20);
    }
    if (options.xwayland) {
        // sway names XWayland's display in its own environment, which what it runs inherits.
        const QString file = sway->m_runtime.filePath(QStringLiteral("x11-display"));
        sway->message({QStringLiteral("exec"), QStringLiteral("echo $DISPLAY > %1.part && mv %1.part %1").arg(file)});
        while (!QFile::exists(file)) {
            if (deadline.hasExpired()) {
                return fail(QStringLiteral("sway did not name its XWayland display"));
            }
            QThread::msleep(20);
        }
        QFile named(file);
        named.open(QIODevice::ReadOnly);
        sway->m_x11Display = QString::fromUtf8(named.readAll()).trimmed();
        if (sway->m_x11Display.isEmpty()) {
            return fail(QStringLiteral("sway runs without XWayland"));
        }
        if (!sway->m_bindingsRunAsUs) {
            // XWayland belongs to nobody: let us in.
            sway->message(
                {QStringLiteral("exec"), QStringLiteral("xhost +si:localuser:root > %1.xhost 2>&1").arg(file)});
            const QString done = file + QStringLiteral(".xhost");
            while (!QFile::exists(done) || QFileInfo(done).size() == 0) {
                if (deadline.hasExpired()) {
                    return fail(QStringLiteral("XWayland of sway did not let us in"));
                }
                QThread::msleep(20);
            }
        }
    }
    return sway;
}

SwayCompositor::~SwayCompositor()
{
    stop();
}

void SwayCompositor::stop()
{
    stopDaemon(m_process);
}

bool SwayCompositor::isRunning()
{
    return m_process && m_process->isRunning();
}

int SwayCompositor::message(const QStringList& arguments, QByteArray* output) const
{
    return ChildProcess::run(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), m_ipcSocket} + arguments,
                             10000, output);
}

std::unique_ptr<MutterCompositor> MutterCompositor::start(const QString& runtimeDir, const Options& options,
                                                          QString* error)
{
    std::unique_ptr<MutterCompositor> mutter(new MutterCompositor);
    auto fail = [error](const QString& problem) {
        if (error) {
            *error = problem;
        }
        return nullptr;
    };
    if (!mutter->m_scratch.isValid()) {
        return fail(QStringLiteral("no scratch folder for mutter"));
    }
    const QString name = QStringLiteral("mutter-%1").arg(::getpid());
    const QString log = mutter->m_scratch.filePath(QStringLiteral("log"));
    QStringList environment{QStringLiteral("XDG_RUNTIME_DIR=") + runtimeDir, QStringLiteral("DISPLAY="),
                            QStringLiteral("WAYLAND_DISPLAY=")};
    QString hide = QStringLiteral("mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix");
    if (options.shell) {
        const QString config = mutter->m_scratch.filePath(QStringLiteral("system-bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return fail(QStringLiteral("cannot write the system bus configuration"));
        }
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>system</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                                  "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                                  "<allow own=\"*\"/><allow receive_sender=\"*\"/><allow send_type=\"method_call\"/>"
                                  "<allow receive_type=\"method_return\"/><allow receive_type=\"signal\"/>"
                                  "<allow receive_type=\"error\"/></policy></busconfig>\n")
                       .arg(mutter->m_scratch.path())
                       .toUtf8());
        file.close();
        mutter->m_systemBus = std::make_unique<ChildProcess>();
        const QString address = startAndReadFirstLine(*mutter->m_systemBus, QStringLiteral("dbus-daemon"),
                                                      {QStringLiteral("--config-file=") + config,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                                                      mutter->m_scratch.filePath(QStringLiteral("system-bus.address")));
        if (address.isEmpty()) {
            return fail(QStringLiteral("the private system bus did not start"));
        }
        // The shell reads its input sources through GSettings: a key file of its own.
        const QString settings = mutter->m_scratch.filePath(QStringLiteral("config/glib-2.0/settings"));
        QDir().mkpath(settings);
        QFile keyfile(settings + QStringLiteral("/keyfile"));
        if (!keyfile.open(QIODevice::WriteOnly)) {
            return fail(QStringLiteral("cannot write the shell's settings"));
        }
        keyfile.write(QStringLiteral("[org/gnome/desktop/input-sources]\nsources=[('xkb', '%1')]\n")
                          .arg(options.layout.isEmpty() ? QStringLiteral("us") : options.layout)
                          .toUtf8());
        keyfile.close();
        mutter->m_systemBusAddress = address;
        mutter->m_settingsEnvironment = {QStringLiteral("GSETTINGS_BACKEND=keyfile"),
                                         QStringLiteral("XDG_CONFIG_HOME=") +
                                             mutter->m_scratch.filePath(QStringLiteral("config"))};
        environment << QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + address << mutter->m_settingsEnvironment;
        // Without systemd's folder it does not try to run as a systemd unit.
        hide += QStringLiteral(" && { [ ! -d /run/systemd ] || mount -t tmpfs tmpfs /run/systemd; }");
    }
    mutter->m_process = std::make_unique<ChildProcess>();
    const QStringList command{QStringLiteral("-m"),
                              QStringLiteral("sh"),
                              QStringLiteral("-c"),
                              hide + QStringLiteral(" && exec \"$@\""),
                              QStringLiteral("sh"),
                              options.shell ? QStringLiteral("gnome-shell") : QStringLiteral("mutter"),
                              QStringLiteral("--headless"),
                              QStringLiteral("--wayland"),
                              QStringLiteral("--virtual-monitor"),
                              QStringLiteral("1280x1024"),
                              QStringLiteral("--wayland-display"),
                              name};
    if (!mutter->m_process->start(QStringLiteral("unshare"), command, log, environment, log)) {
        return fail(QStringLiteral("cannot start mutter"));
    }
    // "libmutter-Message: <time>: Using public X11 display :0, (using :1 for managed services)"
    const QRegularExpression announced(QStringLiteral("Using public X11 display (:[0-9]+)"));
    const QDeadlineTimer started(readinessMs);
    QString display;
    while (display.isEmpty()) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) {
            display = announced.match(QString::fromUtf8(file.readAll())).captured(1);
        }
        if (display.isEmpty() && (started.hasExpired() || !mutter->m_process->isRunning())) {
            return fail(QStringLiteral("mutter did not start XWayland"));
        }
        QThread::msleep(20);
    }
    mutter->m_x11Display = display;
    mutter->m_waylandDisplay = runtimeDir + QLatin1Char('/') + name;
    const QDeadlineTimer deadline(readinessMs);
    while (mutter->m_xauthority.isEmpty() || !QFileInfo::exists(mutter->m_waylandDisplay)) {
        const QStringList auth =
            QDir(runtimeDir).entryList({QStringLiteral(".mutter-Xwaylandauth.*")}, QDir::Hidden | QDir::Files);
        if (!auth.isEmpty()) {
            mutter->m_xauthority = runtimeDir + QLatin1Char('/') + auth.first();
        }
        if (deadline.hasExpired() || !mutter->m_process->isRunning()) {
            return fail(QStringLiteral("mutter did not come up"));
        }
        QThread::msleep(20);
    }
    return mutter;
}

MutterCompositor::~MutterCompositor()
{
    stop();
}

bool MutterCompositor::isRunning()
{
    return m_process && m_process->isRunning();
}

void MutterCompositor::stop()
{
    stopDaemon(m_process);
    stopDaemon(m_systemBus);
}

namespace {

// The X display (":N") whose socket the process listens on, from its open sockets and the
// kernel's table of Unix sockets; empty when it holds none.
QString x11DisplayListenedOnBy(pid_t pid)
{
    QSet<QByteArray> inodes;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[64] = {};
        const ssize_t length =
            ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), buffer, sizeof buffer - 1);
        const QByteArray target(buffer, length > 0 ? length : 0);
        if (target.startsWith("socket:[")) {
            inodes.insert(target.mid(8, target.size() - 9));
        }
    }
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Num RefCount Protocol Flags Type St Inode Path
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8 || !inodes.contains(fields.at(6))) {
            continue;
        }
        const QByteArray path = fields.at(7);
        const qsizetype at = path.indexOf("/tmp/.X11-unix/X");
        if (at >= 0) {
            return QLatin1Char(':') + QString::fromLatin1(path.mid(at + 16));
        }
    }
    return {};
}

}  // namespace

std::unique_ptr<KwinCompositor> KwinCompositor::start(const QString& runtimeDir, QString* error)
{
    std::unique_ptr<KwinCompositor> kwin(new KwinCompositor);
    auto fail = [error](const QString& problem) {
        if (error) {
            *error = problem;
        }
        return nullptr;
    };
    const QString program = kwin->m_scratch.filePath(QStringLiteral("kwin_wayland"));
    if (!kwin->m_scratch.isValid() || !QFile::copy(QStringLiteral("/usr/bin/kwin_wayland"), program)) {
        return fail(QStringLiteral("cannot copy /usr/bin/kwin_wayland (is kwin-wayland installed?)"));
    }
    const QString name = QStringLiteral("kwin-%1").arg(::getpid());
    const QString log = kwin->m_scratch.filePath(QStringLiteral("log"));
    kwin->m_process = std::make_unique<ChildProcess>();
    if (!kwin->m_process->start(program,
                                {QStringLiteral("--virtual"), QStringLiteral("--xwayland"),
                                 QStringLiteral("--no-lockscreen"), QStringLiteral("--socket"), name,
                                 QStringLiteral("--width"), QStringLiteral("1280"), QStringLiteral("--height"),
                                 QStringLiteral("1024")},
                                log,
                                {QStringLiteral("XDG_RUNTIME_DIR=") + runtimeDir, QStringLiteral("DISPLAY="),
                                 // Its restricted protocols (Plasma 6's portal needs the screencast
                                 // one) go to clients it finds by their desktop files, which a
                                 // headless test session has not indexed.
                                 QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1"),
                                 QStringLiteral("WAYLAND_DISPLAY="), QStringLiteral("QT_QPA_PLATFORM=")},
                                log)) {
        return fail(QStringLiteral("cannot start kwin_wayland"));
    }
    kwin->m_waylandDisplay = runtimeDir + QLatin1Char('/') + name;
    // kwin opens the X display's sockets itself (Plasma 6 starts XWayland only when the first X
    // client connects): the display is the one whose socket kwin holds.
    const QDeadlineTimer deadline(readinessMs);
    while (kwin->m_x11Display.isEmpty() || !QFileInfo::exists(kwin->m_waylandDisplay)) {
        kwin->m_x11Display = x11DisplayListenedOnBy(kwin->m_process->pid());
        if (deadline.hasExpired() || !kwin->m_process->isRunning()) {
            return fail(QStringLiteral("kwin_wayland did not come up with XWayland (log: %1)").arg(log));
        }
        QThread::msleep(20);
    }
    // XWayland takes connections once it has set up its screen.
    while (ChildProcess::run(QStringLiteral("xdpyinfo"), {QStringLiteral("-display"), kwin->m_x11Display}, 10000) !=
           0) {
        if (deadline.hasExpired() || !kwin->m_process->isRunning()) {
            return fail(QStringLiteral("kwin's XWayland does not answer"));
        }
        QThread::msleep(20);
    }
    return kwin;
}

KwinCompositor::~KwinCompositor()
{
    stop();
}

bool KwinCompositor::isRunning()
{
    return m_process && m_process->isRunning();
}

void KwinCompositor::stop()
{
    stopDaemon(m_process);
}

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
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env->setVariable("HOME", root + QStringLiteral("/home"));
        env->setVariable("XDG_CONFIG_HOME", root + QStringLiteral("/config"));
        env->setVariable("XDG_DATA_HOME", root + QStringLiteral("/data"));
        env->setVariable("XDG_STATE_HOME", root + QStringLiteral("/state"));
        env->setVariable("XDG_CACHE_HOME", root + QStringLiteral("/cache"));
        env->setVariable("XDG_RUNTIME_DIR", root + QStringLiteral("/runtime"));
        env->setVariable("AT_SPI_BUS_ADDRESS", {});
        env->setVariable("NO_AT_BRIDGE", {});
        env->setVariable("WAYLAND_DISPLAY", {});
        env->setVariable("XDG_SESSION_TYPE", QStringLiteral("x11"));
        env->setVariable("XDG_CURRENT_DESKTOP", {});
        env->setVariable("QT_QPA_PLATFORM", QStringLiteral("xcb"));
        env->setVariable("GDK_BACKEND", {});
        if (options.sway || options.gnome || options.kde) {
            env->startSessionBus(&problem);
        } else {
            env->m_xserver = XvfbServer::start(&problem);
        }
    }
    if (env->m_xserver) {
        env->setVariable("DISPLAY", env->m_xserver->display());
        env->startSessionBus(&problem);
    } else if (options.sway && problem.isEmpty()) {
        SwayCompositor::Options sway = *options.sway;
        sway.bindingEnvironment += QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + env->m_busAddress;
        env->m_sway = SwayCompositor::start(sway, &problem);
        if (env->m_sway) {
            env->setVariable("WAYLAND_DISPLAY", env->m_sway->waylandDisplay());
            env->setVariable("DISPLAY", env->m_sway->x11Display());
            env->setVariable("XDG_SESSION_TYPE", QStringLiteral("wayland"));
            env->setVariable("XDG_CURRENT_DESKTOP", QStringLiteral("sway"));
            env->setVariable("SWAYSOCK", env->m_sway->ipcSocket());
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
    if (problem.isEmpty() && options.gnome && options.gnome->shell) {
        env->leaveTheOverview(&problem);
    }
    if (!problem.isEmpty()) {
        if (error) {
            *error = problem;
        }
        return nullptr;
    }
    return env;
}

X11Environment::~X11Environment()
{
    stopDaemon(m_portal);
    stopDaemon(m_portalBackEnd);
    stopDaemon(m_a11yLauncher);
    m_sway.reset();
    m_mutter.reset();
    m_kwin.reset();
    m_pipewire.reset();
    stopDaemon(m_bus);
    m_xserver.reset();
    for (auto it = m_savedVariables.rbegin(); it != m_savedVariables.rend(); ++it) {
        if (it->second) {
            qputenv(it->first.constData(), *it->second);
        } else {
            qunsetenv(it->first.constData());
        }
    }
}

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

void X11Environment::setVariable(const char* name, const QString& value)
{
    m_savedVariables.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    if (value.isNull()) {
        qunsetenv(name);
    } else {
        qputenv(name, value.toLocal8Bit());
    }
}

bool X11Environment::startSessionBus(QString* error)
{
    // Our own configuration: no service files, so nothing is activated behind a test's back.
    const QString config = m_scratch.filePath(QStringLiteral("session-bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write the bus configuration");
        return false;
    }
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(m_scratch.filePath(QStringLiteral("runtime")))
                   .toUtf8());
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
    set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    if (bus.call(set, QDBus::Block, readinessMs).type() != QDBusMessage::ReplyMessage) {
        *error = QStringLiteral("cannot enable the accessibility bus");
        return false;
    }
    return true;
}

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
    m_backEndName = name;
    return startPortalBackEnd(error) && startPortalFrontEnd(error);
}

QString X11Environment::portalBackEndLog() const
{
    return m_scratch.filePath(QFileInfo(m_backEnd).fileName() + QStringLiteral(".log"));
}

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
    const bool started = startPortalFrontEnd(&problem);
    if (error) {
        *error = problem;
    }
    return started;
}

bool X11Environment::restartPortalBackEnd(QString* error)
{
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
