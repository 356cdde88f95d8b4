/*
 * Runs a private sound server for tests and feeds it audio as if someone spoke into a microphone.
 * What play() sends to the virtual speaker comes back through the speaker's monitor, which is
 * remapped as the default source; the default sink is a separate one, so sound a program plays
 * there does not reach the microphone. start() launches PulseAudio or PipeWire, awaitServer()
 * points PULSE_SERVER of this whole process at it, and settleSpeaker() prepares the speaker;
 * stop() undoes this. Each program involved is a ChildProcess, which spawns, polls and reaps one
 * child.
 */
#include "PulseAudioEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vocalith::test {

namespace {

constexpr int readinessTimeoutMs = 30000;  // a loaded 2-core machine can be slow to start it
constexpr int commandTimeoutMs = 30000;

}  // namespace

ChildProcess::~ChildProcess()
{
    killAndWait();
}

// Ends a child still held from an earlier start first, so one object can be reused. `environment`
// holds NAME=value entries that replace inherited ones of the same name; the rest of this
// process's environment is passed on.
bool ChildProcess::start(const QString& program, const QStringList& arguments, const QString& logFile,
                         const QStringList& environment, const QString& errorFile)
{
    killAndWait();
    m_exitCode = -1;
    m_endSignal = 0;
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString& argument : arguments) {
        argumentBytes.push_back(argument.toLocal8Bit());
    }
    // argv only points into argumentBytes, which must therefore stay alive and unchanged until the
    // spawn call; envp and environmentBytes below follow the same rule.
    std::vector<char*> argv;
    for (QByteArray& argument : argumentBytes) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const QByteArray item(*entry);
        // The name keeps its equals sign, so that "HOME=" is replaced by an extra "HOME=/x" but
        // not by "HOMEDIR=/x". An extra such as "PULSE_SERVER=" leaves the variable set but empty;
        // it does not remove it.
        const QByteArray name = item.left(item.indexOf('=') + 1);
        const bool replaced = std::any_of(environment.begin(), environment.end(), [&name](const QString& extra) {
            return extra.toLocal8Bit().startsWith(name);
        });
        if (!replaced) {
            environmentBytes.push_back(item);
        }
    }
    for (const QString& extra : environment) {
        environmentBytes.push_back(extra.toLocal8Bit());
    }
    std::vector<char*> envp;
    for (QByteArray& item : environmentBytes) {
        envp.push_back(item.data());
    }
    envp.push_back(nullptr);

    // A socket pair rather than a pipe, so a write to a child that has gone fails instead of
    // raising SIGPIPE. Both ends close on exec, so no other child holds the channel open; dup2
    // gives this child its end as standard input.
    int inputChannel[2] = {-1, -1};
    if (m_wantsInput && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputChannel) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray output = logFile.isEmpty() ? QByteArray("/dev/null") : QFile::encodeName(logFile);
    if (m_wantsInput) {
        posix_spawn_file_actions_adddup2(&actions, inputChannel[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const QByteArray errors = QFile::encodeName(errorFile);
    if (errorFile.isEmpty()) {
        // File actions run in the order they were added, so standard output already points at the
        // log when it is copied to standard error here.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.constData(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that a terminal's Ctrl-C reaches only the test.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets stopDaemon()
    // signal a daemon and its descendants through the negative pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copy of this end. If the parent kept one too, the connection would
    // stay open after the child exits and writes to it would not fail.
    if (m_wantsInput) {
        ::close(inputChannel[0]);
        m_input = inputChannel[1];
    }
    // m_input was set just above even when the spawn failed, so it has to be closed here.
    if (spawned != 0) {
        closeStandardInput();
        m_pid = -1;
        return false;
    }
    return true;
}

// send() may take only part of the data: if it accepts 6 of 10 bytes, the next round sends 4 from
// offset 6. An interrupted call counts as 0 bytes and is repeated. Returns false when the channel
// is not open, also for empty data.
bool ChildProcess::writeStandardInput(const QByteArray& data)
{
    qsizetype written = 0;
    while (m_input >= 0 && written < data.size()) {
        const ssize_t sent =
            ::send(m_input, data.constData() + written, static_cast<size_t>(data.size() - written), MSG_NOSIGNAL);
        if (sent < 0 && errno != EINTR) {
            return false;
        }
        written += std::max<ssize_t>(sent, 0);
    }
    return m_input >= 0;
}

void ChildProcess::closeStandardInput()
{
    if (m_input >= 0) {
        ::close(m_input);
        m_input = -1;
    }
}

// Polls until the child has ended or the time is up; 0 checks just once and -1 waits without
// limit. Collecting the status sets m_pid to -1, so later signals cannot hit an unrelated process
// that was given the same pid. With no child it returns true at once.
bool ChildProcess::waitForExit(int timeoutMs)
{
    if (m_pid <= 0) {
        return true;
    }
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid || (done < 0 && errno != EINTR)) {
            // An exit with status 3 gives exit code 3 and end signal 0; a child ended by SIGKILL
            // gives -1 and 9. If waitpid() fails there is no status to read, which leaves -1 and
            // 0.
            m_exitCode = done == m_pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_endSignal = done == m_pid && WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            m_pid = -1;
            return true;
        }
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(5);
    }
}

// Not a pure query: when the child has ended, this reaps it and stores its exit code.
bool ChildProcess::isRunning()
{
    return !waitForExit(0);
}

void ChildProcess::signal(int signalNumber)
{
    if (m_pid > 0) {
        ::kill(m_pid, signalNumber);
    }
}

// Kills the child itself, not its process group. SIGKILL cannot be caught, so the unlimited wait
// after it ends with the child.
void ChildProcess::killAndWait()
{
    closeStandardInput();
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        waitForExit(-1);
    }
}

// Runs a program to its end and returns its exit code, or -1 when it could not be started, ran out
// of time or was ended by a signal. `output` is written only if the program ended within the
// limit.
int ChildProcess::run(const QString& program, const QStringList& arguments, int timeoutMs, QByteArray* output,
                      const QStringList& environment)
{
    QTemporaryFile log;
    if (!log.open()) {
        return -1;
    }
    ChildProcess child;
    if (!child.start(program, arguments, log.fileName(), environment)) {
        return -1;
    }
    if (!child.waitForExit(timeoutMs)) {
        child.killAndWait();
        return -1;
    }
    if (output != nullptr) {
        *output = log.readAll();
    }
    return child.exitCode();
}

// Rereads the whole file on each round and returns the rest of the first line that starts with
// `prefix` and has more after it; an empty prefix takes the first line that is not empty. Gives an
// empty string once the child has ended or the time is up without a match.
QString waitForOutputLine(ChildProcess& child, const QString& outputFile, const QByteArray& prefix, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const bool running = child.isRunning();  // before reading: what it wrote last is then seen
        QFile file(outputFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray data = file.readAll();
            // Cuts off a last line that is still being written: of "a\nport 40" only "a" is looked
            // at. With no line end, lastIndexOf() gives -1 and nothing is left to search.
            const QList<QByteArray> lines = data.left(data.lastIndexOf('\n') + 1).split('\n');
            for (const QByteArray& line : lines) {
                if (line.startsWith(prefix) && line.size() > prefix.size()) {
                    return QString::fromLocal8Bit(line.mid(prefix.size()).trimmed());
                }
            }
        }
        if (!running || deadline.hasExpired()) {
            return {};
        }
        QThread::msleep(10);
    }
}

PulseAudioEnvironment::PulseAudioEnvironment() : PulseAudioEnvironment(Options{}) {}

PulseAudioEnvironment::PulseAudioEnvironment(const Options& options) : m_options(options) {}

PulseAudioEnvironment::~PulseAudioEnvironment()
{
    stop();
}

bool PulseAudioEnvironment::isRunning() const
{
    return m_server && m_server->isRunning();
}

QString PulseAudioEnvironment::serverAddress() const
{
    return m_dir ? QStringLiteral("unix:") + m_dir->filePath(QStringLiteral("native")) : QString();
}

// Replaces the error text and adds the last 4000 bytes of pulseaudio.log if that file exists,
// which only the PulseAudio path creates.
void PulseAudioEnvironment::fail(const QString& why)
{
    m_error = why;
    if (m_dir) {
        QFile log(m_dir->filePath(QStringLiteral("pulseaudio.log")));
        if (log.open(QIODevice::ReadOnly)) {
            m_error += QStringLiteral("\n--- pulseaudio log ---\n") + QString::fromUtf8(log.readAll().right(4000));
        }
    }
}

bool PulseAudioEnvironment::start()
{
    stop();
    m_error.clear();
    // A short path: the socket's name must fit in sockaddr_un. A server started again takes the
    // same one, so that clients find it where they found the one before.
    if (!m_dir) {
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vocalith-pulse-XXXXXX"));
    }
    if (!m_dir->isValid()) {
        fail(QStringLiteral("no scratch folder for the server"));
        return false;
    }
    const QString socket = m_dir->filePath(QStringLiteral("native"));
    if (m_options.pipeWire) {
        return startPipeWire(socket);
    }
    const QString config = m_dir->filePath(QStringLiteral("server.pa"));
    QFile configFile(config);
    if (!configFile.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write %1").arg(config));
        return false;
    }
    const QString rate = QString::number(m_options.sampleRate);
    // The two-argument arg() fills %1 and %2 together, and the next call fills the lowest marker
    // left, %3. The order of the modules matters: the remapped source names the speaker's monitor
    // as its master, so the speaker must be loaded first.
    configFile.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                    "load-module module-null-sink sink_name=vocalith_speaker format=float32le "
                                    "rate=%2 channels=2\n"
                                    "load-module module-remap-source source_name=vocalith_mic "
                                    "master=vocalith_speaker.monitor channels=%3\n"
                                    "load-module module-null-sink sink_name=vocalith_output\n"
                                    "set-default-sink vocalith_output\n"
                                    "set-default-source vocalith_mic\n")
                         .arg(socket, rate)
                         .arg(m_options.microphoneChannels)
                         .toUtf8());
    configFile.close();

    // The server keeps its cookie, state and runtime files in the scratch folder.
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    // Besides the private folders, this blanks or disables the inherited sound server, session bus
    // and display, so that the server does not attach to the developer's desktop.
    const QStringList environment{QStringLiteral("HOME=") + home,
                                  QStringLiteral("XDG_RUNTIME_DIR=") + m_dir->path(),
                                  QStringLiteral("XDG_CONFIG_HOME=") + home + QStringLiteral("/.config"),
                                  QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/.local/state"),
                                  QStringLiteral("PULSE_RUNTIME_PATH=") + m_dir->path(),
                                  QStringLiteral("PULSE_STATE_PATH=") + m_dir->filePath(QStringLiteral("state")),
                                  QStringLiteral("PULSE_SERVER="),
                                  QStringLiteral("DBUS_SESSION_BUS_ADDRESS=disabled:"),
                                  QStringLiteral("DISPLAY=")};
    m_server = std::make_unique<ChildProcess>();
    if (!m_server->start(QStringLiteral("pulseaudio"),
                         {QStringLiteral("-n"), QStringLiteral("-F"), config, QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr")},
                         m_dir->filePath(QStringLiteral("pulseaudio.log")), environment)) {
        fail(QStringLiteral("pulseaudio could not be started"));
        m_server.reset();
        return false;
    }
    return awaitServer(socket) && settleSpeaker();
}

// PipeWire's own pulse server on our socket, and wireplumber, which links a recording stream to
// its source, on a session bus of its own; the speaker and the microphone are then made through
// the pulse protocol, as pulseaudio's configuration makes them.
bool PulseAudioEnvironment::startPipeWire(const QString& socket)
{
    const QString configDir = m_dir->filePath(QStringLiteral("config/pipewire/pipewire.conf.d"));
    QDir().mkpath(configDir);
    QFile dropIn(configDir + QStringLiteral("/pulse.conf"));
    if (!dropIn.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write PipeWire's configuration"));
        return false;
    }
    dropIn.write(QStringLiteral("context.modules = [\n"
                                "  { name = libpipewire-module-protocol-pulse\n"
                                "    args = { server.address = [ \"unix:%1\" ] } }\n"
                                "]\n")
                     .arg(socket)
                     .toUtf8());
    dropIn.close();
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    const QString bus = QStringLiteral("unix:path=") + m_dir->filePath(QStringLiteral("bus"));
    const QStringList environment{QStringLiteral("HOME=") + home,
                                  QStringLiteral("XDG_RUNTIME_DIR=") + m_dir->path(),
                                  QStringLiteral("PIPEWIRE_RUNTIME_DIR=") + m_dir->path(),
                                  QStringLiteral("XDG_CONFIG_HOME=") + m_dir->filePath(QStringLiteral("config")),
                                  QStringLiteral("XDG_STATE_HOME=") + home + QStringLiteral("/.local/state"),
                                  QStringLiteral("PULSE_SERVER="),
                                  QStringLiteral("DBUS_SESSION_BUS_ADDRESS=") + bus,
                                  QStringLiteral("DISPLAY=")};
    // All three objects exist before the first start because stop() releases m_bus only when
    // m_server is set. The bus is started first, as its address is in the environment of the other
    // two.
    m_bus = std::make_unique<ChildProcess>();
    m_server = std::make_unique<ChildProcess>();
    m_sessionManager = std::make_unique<ChildProcess>();
    if (!m_bus->start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--address=") + bus},
                      m_dir->filePath(QStringLiteral("bus.log")), environment) ||
        !m_server->start(QStringLiteral("pipewire"), {}, m_dir->filePath(QStringLiteral("pipewire.log")),
                         environment) ||
        !m_sessionManager->start(QStringLiteral("wireplumber"), {}, m_dir->filePath(QStringLiteral("wireplumber.log")),
                                 environment)) {
        fail(QStringLiteral("PipeWire could not be started"));
        stop();
        return false;
    }
    if (!awaitServer(socket)) {
        return false;
    }
    const QString rate = QString::number(m_options.sampleRate);
    const QString channels = QString::number(m_options.microphoneChannels);
    // The same devices in the same order as in pulseaudio's configuration; the chain ends at the
    // first command that fails, whose message is then in m_error.
    if (!pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=vocalith_speaker"), QStringLiteral("format=float32le"),
                QStringLiteral("rate=") + rate, QStringLiteral("channels=2")}) ||
        !pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                QStringLiteral("source_name=vocalith_mic"), QStringLiteral("master=vocalith_speaker.monitor"),
                QStringLiteral("channels=") + channels}) ||
        !pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                QStringLiteral("sink_name=vocalith_output")}) ||
        !pactl({QStringLiteral("set-default-sink"), QStringLiteral("vocalith_output")}) ||
        !pactl({QStringLiteral("set-default-source"), QStringLiteral("vocalith_mic")})) {
        const QString why = m_error;
        stop();
        fail(QStringLiteral("could not make the virtual microphone: ") + why);
        return false;
    }
    return settleSpeaker();
}

// Saves PULSE_SERVER and then overwrites it, so stop() must have put back the old value before
// this runs again, or our own address would be saved as the previous one. start() sees to that.
// The wait ends early if the server dies.
bool PulseAudioEnvironment::awaitServer(const QString& socket)
{
    m_hadPreviousServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", serverAddress().toUtf8());

    const QDeadlineTimer deadline(readinessTimeoutMs);
    while (!deadline.hasExpired() && isRunning()) {
        // The socket file is a cheap first test but no proof: a killed server can leave its file
        // in the folder, which is kept between starts. Only an answer to pactl shows that the
        // server is up.
        if (QFile::exists(socket) && pactl({QStringLiteral("info")})) {
            return true;
        }
        QThread::msleep(50);
    }
    fail(QStringLiteral("the sound server did not become ready"));
    stop();
    return false;
}

bool PulseAudioEnvironment::settleSpeaker()
{
    // The null sink renders in large slices until something reads its monitor with a small
    // latency; one steady reader and a suspend/resume make the microphone answer promptly.
    m_monitorReader = std::make_unique<ChildProcess>();
    if (!m_monitorReader->start(
            QStringLiteral("parec"),
            {QStringLiteral("--device=vocalith_speaker.monitor"), QStringLiteral("--latency-msec=20")}, {},
            {QStringLiteral("PULSE_SERVER=") + serverAddress()}) ||
        !pactl({QStringLiteral("suspend-sink"), QStringLiteral("vocalith_speaker"), QStringLiteral("1")}) ||
        !pactl({QStringLiteral("suspend-sink"), QStringLiteral("vocalith_speaker"), QStringLiteral("0")})) {
        const QString why = m_error;
        stop();
        fail(QStringLiteral("could not settle the virtual speaker: ") + why);
        return false;
    }
    return true;
}

// Ends the clients before the server, and the bus after it. Each reset() destroys a ChildProcess,
// which kills and reaps its child. The variable is restored only if there was a server, so a
// second call leaves the environment alone. m_dir stays, because a restart reuses its socket path
// and a later fail() reads its log.
void PulseAudioEnvironment::stop()
{
    m_monitorReader.reset();
    m_sessionManager.reset();
    if (m_server) {
        m_server.reset();
        m_bus.reset();
        if (m_hadPreviousServer) {
            qputenv("PULSE_SERVER", m_previousServer);
        } else {
            qunsetenv("PULSE_SERVER");
        }
    }
}

// Runs a client program against this server whatever PULSE_SERVER is in this process. `output` is
// filled even on failure, and is empty if the program did not start or finish; m_error changes
// only on failure.
bool PulseAudioEnvironment::run(const QString& program, const QStringList& arguments, int timeoutMs, QString* output)
{
    QByteArray said;
    const int status =
        ChildProcess::run(program, arguments, timeoutMs, &said, {QStringLiteral("PULSE_SERVER=") + serverAddress()});
    if (output) {
        *output = QString::fromUtf8(said);
    }
    if (status != 0) {
        m_error = QStringLiteral("%1 %2 failed (%3): %4")
                      .arg(program, arguments.join(QLatin1Char(' ')))
                      .arg(status)
                      .arg(QString::fromUtf8(said).trimmed());
        return false;
    }
    return true;
}

bool PulseAudioEnvironment::pactl(const QStringList& arguments, QString* output)
{
    return run(QStringLiteral("pactl"), arguments, commandTimeoutMs, output);
}

// Splits the listing into one block per recording stream, so that the pid and the uncorked state
// must belong to the same stream. The quotes around the pid keep 12 from matching 123. A failed
// listing also gives false.
bool PulseAudioEnvironment::isCapturingFor(qint64 pid)
{
    QString outputs;
    if (!pactl({QStringLiteral("list"), QStringLiteral("source-outputs")}, &outputs)) {
        return false;
    }
    const QString owner = QStringLiteral("application.process.id = \"%1\"").arg(pid);
    for (const QString& block : outputs.split(QStringLiteral("Source Output #"), Qt::SkipEmptyParts)) {
        if (block.contains(owner) && block.contains(QStringLiteral("Corked: no"))) {
            return true;
        }
    }
    return false;
}

bool PulseAudioEnvironment::play(const QString& file)
{
    // paplay plays in real time; a generous limit only guards against a wedged server.
    return run(QStringLiteral("paplay"), {QStringLiteral("--device=vocalith_speaker"), file}, 120000);
}

// The first tab-separated field of a short listing is the module's index: for a line starting
// "12", a tab and "module-remap-source", module 12 is unloaded. The speaker stays loaded.
bool PulseAudioEnvironment::removeMicrophone()
{
    QString modules;
    if (!pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, &modules)) {
        return false;
    }
    for (const QString& line : modules.split(QLatin1Char('\n'))) {
        if (line.contains(QLatin1String("module-remap-source")) && line.contains(QLatin1String("vocalith_mic"))) {
            return pactl({QStringLiteral("unload-module"), line.section(QLatin1Char('\t'), 0, 0)});
        }
    }
    m_error = QStringLiteral("the virtual microphone is not loaded");
    return false;
}

// Needs no running server, since espeak-ng writes straight to the WAV file.
bool PulseAudioEnvironment::synthesizeSpeech(const QString& text, const QString& wavPath)
{
    return ChildProcess::run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wavPath, text}, commandTimeoutMs) == 0;
}

}  // namespace vocalith::test
