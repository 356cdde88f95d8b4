/*
 * Runs sway, mutter (or gnome-shell) and kwin without a real screen, so tests have a compositor to
 * connect to. Each static `start` builds an object with a scratch folder of its own, spawns the
 * compositor as a ChildProcess and polls, under `readinessMs` deadlines, until its sockets and any
 * wanted X display have appeared; the addresses found stay in the object. On failure it writes a
 * message to `error` and returns null. That drops the half-built object, whose destructor calls
 * `stop`, so whatever had been started by then is handed to `stopDaemon`.
 */
#include "WaylandCompositors.h"

#include "Daemons.h"
#include "PulseAudioEnvironment.h"  // ChildProcess

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace vocalith::test {

std::unique_ptr<SwayCompositor> SwayCompositor::start(const Options& options, QString* error)
{
    std::unique_ptr<SwayCompositor> sway(new SwayCompositor);
    // `error` may be null, and then the message is dropped. The lambda yields nullptr so that
    // `return fail(...)` converts to an empty unique_ptr; the local `sway` is destroyed on that
    // same return.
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
    // Extra lines come after the built-in ones and sway reads its configuration in order, so a
    // caller can override the resolution, for example.
    lines += options.extraConfig;
    config.write((lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    config.close();

    // Where user namespaces are not allowed (a chroot), sway runs as nobody instead: it works
    // the same, but what its bindings start cannot reach our session bus.
    const QStringList userNamespace{QStringLiteral("--user"), QStringLiteral("--map-user=1000"),
                                    QStringLiteral("--map-group=1000")};
    // A trial run of `true` in such a namespace decides it. `run` gives -1 on a signal or timeout,
    // so these too count as "not allowed" and lead to the nobody route.
    sway->m_bindingsRunAsUs =
        ChildProcess::run(QStringLiteral("unshare"), userNamespace + QStringList{QStringLiteral("true")}, 10000) == 0;
    QString program = QStringLiteral("unshare");
    QStringList command = userNamespace;
    if (!sway->m_bindingsRunAsUs) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) {
            return fail(QStringLiteral("no user namespaces and no user nobody to run sway as"));
        }
        // The scratch folder is open to its owner only, so nobody could neither read the
        // configuration nor create sockets there without this change of owner. It has to come
        // after the file is written and before sway starts. Changing owners and switching user
        // with setpriv both need root.
        for (const QString& path : {runtime, config.fileName()}) {
            [[maybe_unused]] const int changed =
                ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid);
        }
        program = QStringLiteral("setpriv");
        command = {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                   QStringLiteral("--clear-groups")};
    }
    // `env -i` starts from an empty environment, so the DISPLAY, WAYLAND_DISPLAY or bus address of
    // the test's own session do not leak into sway or into what its bindings start. The headless
    // backend and the pixman software renderer do without a screen and a GPU.
    command += QStringList{QStringLiteral("env"),
                           QStringLiteral("-i"),
                           QStringLiteral("PATH=") + qEnvironmentVariable("PATH", QStringLiteral("/usr/bin:/bin")),
                           QStringLiteral("HOME=") + runtime,
                           QStringLiteral("XDG_RUNTIME_DIR=") + runtime,
                           QStringLiteral("WLR_BACKENDS=headless"),
                           QStringLiteral("WLR_LIBINPUT_NO_DEVICES=1"),
                           QStringLiteral("WLR_RENDERER=pixman")};
    // These must be NAME=VALUE entries: `env` takes the first argument without "=" as the program
    // to run. Coming last, they also win over the entries above with the same name.
    command += options.bindingEnvironment;
    command << QStringLiteral("sway") << QStringLiteral("-c") << config.fileName();
    sway->m_process = std::make_unique<ChildProcess>();
    // Output and errors share one log. The environment argument stays empty because `env -i` would
    // throw the entries away again.
    if (!sway->m_process->start(program, command, sway->m_runtime.filePath(QStringLiteral("log")), {},
                                sway->m_runtime.filePath(QStringLiteral("log")))) {
        return fail(QStringLiteral("cannot start sway"));
    }
    // A full path, which Wayland clients accept in WAYLAND_DISPLAY, so a client can keep a
    // different XDG_RUNTIME_DIR from sway's.
    sway->m_waylandDisplay = sway->m_runtime.filePath(QStringLiteral("wayland-1"));
    const QDeadlineTimer deadline(readinessMs);
    // The first pass has no socket yet, so `message` is not called. Once a socket file is found,
    // the next pass asks for the version, and only an answer with exit status 0 ends the loop: the
    // file alone does not show that sway serves requests.
    while (sway->m_ipcSocket.isEmpty() || sway->message({QStringLiteral("-t"), QStringLiteral("get_version")}) != 0) {
        if (deadline.hasExpired() || !sway->m_process->isRunning()) {
            return fail(QStringLiteral("sway did not come up"));
        }
        // QDir counts sockets as System entries, so that flag is needed to see them. The file name
        // contains numbers not known beforehand, hence the pattern; in this private folder the
        // first match is ours.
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
        // The command writes a .part file and renames it, so once the final name exists its
        // content is complete. The wait uses up what is left of the deadline from above rather
        // than a new one.
        while (!QFile::exists(file)) {
            if (deadline.hasExpired()) {
                return fail(QStringLiteral("sway did not name its XWayland display"));
            }
            QThread::msleep(20);
        }
        QFile named(file);
        named.open(QIODevice::ReadOnly);
        sway->m_x11Display = QString::fromUtf8(named.readAll()).trimmed();
        // `echo` writes a bare newline when DISPLAY is unset, which trims to nothing. This test
        // relies on `env -i`: an inherited DISPLAY would look like sway's own.
        if (sway->m_x11Display.isEmpty()) {
            return fail(QStringLiteral("sway runs without XWayland"));
        }
        if (!sway->m_bindingsRunAsUs) {
            // XWayland belongs to nobody: let us in.
            sway->message(
                {QStringLiteral("exec"), QStringLiteral("xhost +si:localuser:root > %1.xhost 2>&1").arg(file)});
            const QString done = file + QStringLiteral(".xhost");
            // The shell creates the file before xhost prints anything, so existence alone is too
            // early; a size above 0 means there has been output.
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
    // The destructor body runs before the members are destroyed, so sway is stopped while its
    // scratch folder still exists.
    stop();
}

void SwayCompositor::stop()
{
    // After an early failure in `start` this is reached with `m_process` still null.
    stopDaemon(m_process);
}

bool SwayCompositor::isRunning()
{
    // Says only that the process is alive. Null, as before a start, counts as not running.
    return m_process && m_process->isRunning();
}

int SwayCompositor::message(const QStringList& arguments, QByteArray* output) const
{
    // Returns swaymsg's exit status: 0 on success, -1 when it was ended by a signal or took longer
    // than 10 seconds. `m_ipcSocket` must be set first, which is why `start` tests it before
    // calling this.
    return ChildProcess::run(QStringLiteral("swaymsg"), QStringList{QStringLiteral("-s"), m_ipcSocket} + arguments,
                             10000, output);
}

std::unique_ptr<MutterCompositor> MutterCompositor::start(const QString& runtimeDir, const Options& options,
                                                          QString* error)
{
    std::unique_ptr<MutterCompositor> mutter(new MutterCompositor);
    // Works as in SwayCompositor::start: `error` may be null, and returning destroys `mutter`,
    // which stops the compositor and the private bus if they were started.
    auto fail = [error](const QString& problem) {
        if (error) {
            *error = problem;
        }
        return nullptr;
    };
    if (!mutter->m_scratch.isValid()) {
        return fail(QStringLiteral("no scratch folder for mutter"));
    }
    // `runtimeDir` belongs to the caller and may hold other sockets, so the process id keeps the
    // name apart: process 4242 gets "mutter-4242". Within one process, run one mutter at a time
    // per folder.
    const QString name = QStringLiteral("mutter-%1").arg(::getpid());
    const QString log = mutter->m_scratch.filePath(QStringLiteral("log"));
    // ChildProcess can add or replace variables but not remove them, so the two displays are set
    // to empty to keep mutter away from the session the test runs in.
    QStringList environment{QStringLiteral("XDG_RUNTIME_DIR=") + runtimeDir, QStringLiteral("DISPLAY="),
                            QStringLiteral("WAYLAND_DISPLAY=")};
    // Covers the X socket folder with an empty one, so sockets of X servers already running are
    // out of mutter's sight. `unshare -m` below keeps the mount inside mutter's own mount
    // namespace, and the host's folder stays as it was. Without `--user`, this needs the right to
    // mount, normally root.
    QString hide = QStringLiteral("mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix");
    if (options.shell) {
        const QString config = mutter->m_scratch.filePath(QStringLiteral("system-bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return fail(QStringLiteral("cannot write the system bus configuration"));
        }
        // The policy lets every user own any name and send to any destination, so services need no
        // policy files of their own. `unix:dir=` makes the daemon choose a socket name in the
        // scratch folder, so the address is known only after it has started.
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
        // `--print-address=1` writes the chosen address to standard output, where it is read back.
        // `--nofork` keeps the daemon our direct child, so `stop` acts on the daemon itself and
        // not on a parent that has already ended.
        const QString address = startAndReadFirstLine(*mutter->m_systemBus, QStringLiteral("dbus-daemon"),
                                                      {QStringLiteral("--config-file=") + config,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")},
                                                      mutter->m_scratch.filePath(QStringLiteral("system-bus.address")));
        if (address.isEmpty()) {
            return fail(QStringLiteral("the private system bus did not start"));
        }
        // The shell reads its input sources through GSettings: a key file of its own.
        const QString settings = mutter->m_scratch.filePath(QStringLiteral("config/glib-2.0/settings"));
        // QFile does not create folders, so the path must exist before the open. It has to match
        // XDG_CONFIG_HOME below: the keyfile backend looks for glib-2.0/settings/keyfile under
        // that folder.
        QDir().mkpath(settings);
        QFile keyfile(settings + QStringLiteral("/keyfile"));
        if (!keyfile.open(QIODevice::WriteOnly)) {
            return fail(QStringLiteral("cannot write the shell's settings"));
        }
        // A layout "de" gives sources=[('xkb', 'de')], and an empty one falls back to 'us'. The
        // text goes in between the quotes as it is.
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
    // The arguments after the script become $0 (the second "sh") and "$@" (the compositor and its
    // options), so they need no quoting. Both unshare and the shell replace themselves through
    // exec, so the child's pid ends up being the compositor's and `isRunning` and `stop` refer to
    // it. If a mount fails, `&&` ends the shell, and the loop below sees the process gone.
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
        // The log is read afresh on each pass, since mutter keeps appending to it. From the sample
        // line above, group 1 is ":0", the public display and not the ":1" for managed services;
        // without a match the capture is empty and the wait goes on.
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
    // A second deadline with the full time, so a slow XWayland start does not shorten the wait for
    // the sockets.
    const QDeadlineTimer deadline(readinessMs);
    while (mutter->m_xauthority.isEmpty() || !QFileInfo::exists(mutter->m_waylandDisplay)) {
        // The name begins with a dot, so it is listed only with QDir::Hidden. Its ending varies
        // and the first match is taken, so `runtimeDir` should hold no such file from another
        // mutter.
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
    // The compositor goes first because the shell is a client of the bus. Without `options.shell`
    // there was no bus and `m_systemBus` is null.
    stopDaemon(m_process);
    stopDaemon(m_systemBus);
}

namespace {

// The X display (":N") whose socket the process listens on, from its open sockets and the
// kernel's table of Unix sockets; empty when it holds none.
QString x11DisplayListenedOnBy(pid_t pid)
{
    // Inode numbers link the two sources: /proc/<pid>/fd tells which sockets the process holds,
    // /proc/net/unix which path each one has. For a process that is gone the folder lists nothing,
    // the set stays empty and no line matches.
    QSet<QByteArray> inodes;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // The entries are links to texts such as "socket:[48213]", which are not real paths. Qt treats
    // them as broken links and lists them only with QDir::System.
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        char buffer[64] = {};
        const ssize_t length =
            ::readlink(QFile::encodeName(fds + QLatin1Char('/') + fd).constData(), buffer, sizeof buffer - 1);
        // readlink adds no terminator and returns -1 on failure, for instance when the descriptor
        // was closed after the listing. The length is then taken as 0, and the empty target is
        // skipped.
        const QByteArray target(buffer, length > 0 ? length : 0);
        if (target.startsWith("socket:[")) {
            // Cuts the number out of the brackets: "socket:[48213]" has 14 characters, so mid(8,
            // 5) gives "48213".
            inodes.insert(target.mid(8, target.size() - 9));
        }
    }
    // The table covers this process's network namespace, which kwin shares because it is started
    // without unshare.
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Num RefCount Protocol Flags Type St Inode Path
    for (const QByteArray& line : table.readAll().split('\n')) {
        // `simplified` reduces runs of spaces to one, so the columns get fixed positions: inode 6,
        // path 7. Sockets without a path have only seven fields and are skipped, like the empty
        // piece after the last newline.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 8 || !inodes.contains(fields.at(6))) {
            continue;
        }
        const QByteArray path = fields.at(7);
        // Searched for rather than expected at the start, because abstract sockets are shown with
        // a leading "@". For "@/tmp/.X11-unix/X1", `at` is 1, the prefix is 16 characters long,
        // and the rest from 17 is "1", giving ":1".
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
    // The copy takes over contents and permission bits, but not file capabilities set on the
    // installed program. An invalid scratch folder is caught first, as `program` would then be no
    // usable path.
    if (!kwin->m_scratch.isValid() || !QFile::copy(QStringLiteral("/usr/bin/kwin_wayland"), program)) {
        return fail(QStringLiteral("cannot copy /usr/bin/kwin_wayland (is kwin-wayland installed?)"));
    }
    const QString name = QStringLiteral("kwin-%1").arg(::getpid());
    const QString log = kwin->m_scratch.filePath(QStringLiteral("log"));
    kwin->m_process = std::make_unique<ChildProcess>();
    // Started directly, without a wrapper, so `pid()` is kwin's own, which the search for its X
    // socket depends on. The empty values replace inherited ones; a test's QT_QPA_PLATFORM, such
    // as "offscreen", would otherwise reach kwin, itself a Qt program.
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
    // Both conditions are needed, as the X socket and the Wayland socket can appear in either
    // order. The display is looked up again on every pass until both are there.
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
        // Shares the deadline of the loop above, but it is checked only between probes, and one
        // probe may take up to 10 seconds. Where XWayland starts on demand, the first xdpyinfo is
        // also the client that sets it off.
        if (deadline.hasExpired() || !kwin->m_process->isRunning()) {
            return fail(QStringLiteral("kwin's XWayland does not answer"));
        }
        QThread::msleep(20);
    }
    return kwin;
}

KwinCompositor::~KwinCompositor()
{
    // Stops kwin before the members go, while the scratch folder with its program and log is still
    // there.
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

}  // namespace vocalith::test
