#include "PulseAudioEnvironment.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QThread>

namespace vocalith::test {

namespace {

constexpr int readinessTimeoutMs = 30000;  // a loaded 2-core machine can be slow to start it
constexpr int commandTimeoutMs = 30000;

void killAndWait(std::unique_ptr<QProcess>& process)
{
    if (!process) {
        return;
    }
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
    }
    process.reset();
}

}  // namespace

PulseAudioEnvironment::PulseAudioEnvironment() : PulseAudioEnvironment(Options{}) {}

PulseAudioEnvironment::PulseAudioEnvironment(const Options& options) : m_options(options) {}

PulseAudioEnvironment::~PulseAudioEnvironment()
{
    stop();
}

bool PulseAudioEnvironment::isRunning() const
{
    return m_server && m_server->state() == QProcess::Running;
}

QString PulseAudioEnvironment::serverAddress() const
{
    return m_dir ? QStringLiteral("unix:") + m_dir->filePath(QStringLiteral("native")) : QString();
}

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
    // A short path: the socket's name must fit in sockaddr_un.
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vocalith-pulse-XXXXXX"));
    if (!m_dir->isValid()) {
        fail(QStringLiteral("no scratch folder for the server"));
        return false;
    }
    const QString socket = m_dir->filePath(QStringLiteral("native"));
    const QString config = m_dir->filePath(QStringLiteral("server.pa"));
    QFile configFile(config);
    if (!configFile.open(QIODevice::WriteOnly)) {
        fail(QStringLiteral("cannot write %1").arg(config));
        return false;
    }
    const QString rate = QString::number(m_options.sampleRate);
    configFile.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                    "load-module module-null-sink sink_name=vocalith_speaker format=float32le "
                                    "rate=%2 channels=2\n"
                                    "load-module module-remap-source source_name=vocalith_mic "
                                    "master=vocalith_speaker.monitor channels=%3\n"
                                    "set-default-sink vocalith_speaker\n"
                                    "set-default-source vocalith_mic\n")
                         .arg(socket, rate)
                         .arg(m_options.microphoneChannels)
                         .toUtf8());
    configFile.close();

    // The server keeps its cookie, state and runtime files in the scratch folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString home = m_dir->filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir->path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir->path());
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir->filePath(QStringLiteral("state")));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));

    m_server = std::make_unique<QProcess>();
    m_server->setProcessEnvironment(environment);
    m_server->setStandardOutputFile(m_dir->filePath(QStringLiteral("pulseaudio.log")));
    m_server->setStandardErrorFile(m_dir->filePath(QStringLiteral("pulseaudio.log")), QIODevice::Append);
    m_server->start(QStringLiteral("pulseaudio"),
                    {QStringLiteral("-n"), QStringLiteral("-F"), config, QStringLiteral("--daemonize=no"),
                     QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                     QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr")});
    if (!m_server->waitForStarted(commandTimeoutMs)) {
        fail(QStringLiteral("pulseaudio did not start: %1").arg(m_server->errorString()));
        killAndWait(m_server);
        return false;
    }

    m_hadPreviousServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", serverAddress().toUtf8());

    const QDeadlineTimer deadline(readinessTimeoutMs);
    bool ready = false;
    while (!deadline.hasExpired() && isRunning()) {
        if (QFile::exists(socket) && run(QStringLiteral("pactl"), {QStringLiteral("info")}, commandTimeoutMs)) {
            ready = true;
            break;
        }
        QThread::msleep(50);
    }
    if (!ready) {
        fail(QStringLiteral("pulseaudio did not become ready"));
        stop();
        return false;
    }

    // The null sink renders in large slices until something reads its monitor with a small
    // latency; one steady reader and a suspend/resume make the microphone answer promptly.
    m_monitorReader = std::make_unique<QProcess>();
    m_monitorReader->setStandardOutputFile(QProcess::nullDevice());
    m_monitorReader->setStandardErrorFile(QProcess::nullDevice());
    m_monitorReader->start(QStringLiteral("parec"), {QStringLiteral("--device=vocalith_speaker.monitor"),
                                                      QStringLiteral("--latency-msec=20")});
    if (!m_monitorReader->waitForStarted(commandTimeoutMs) ||
        !pactl({QStringLiteral("suspend-sink"), QStringLiteral("vocalith_speaker"), QStringLiteral("1")}) ||
        !pactl({QStringLiteral("suspend-sink"), QStringLiteral("vocalith_speaker"), QStringLiteral("0")})) {
        const QString why = m_error;
        stop();
        fail(QStringLiteral("could not settle the virtual speaker: ") + why);
        return false;
    }
    return true;
}

void PulseAudioEnvironment::stop()
{
    killAndWait(m_monitorReader);
    if (m_server) {
        killAndWait(m_server);
        if (m_hadPreviousServer) {
            qputenv("PULSE_SERVER", m_previousServer);
        } else {
            qunsetenv("PULSE_SERVER");
        }
    }
}

bool PulseAudioEnvironment::run(const QString& program, const QStringList& arguments, int timeoutMs,
                                QString* output)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(10000);
        m_error = QStringLiteral("%1 did not finish").arg(program);
        return false;
    }
    if (output) {
        *output = QString::fromUtf8(process.readAllStandardOutput());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed: %3")
                      .arg(program, arguments.join(QLatin1Char(' ')),
                           QString::fromUtf8(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

bool PulseAudioEnvironment::pactl(const QStringList& arguments, QString* output)
{
    return run(QStringLiteral("pactl"), arguments, commandTimeoutMs, output);
}

bool PulseAudioEnvironment::play(const QString& file)
{
    // paplay plays in real time; a generous limit only guards against a wedged server.
    return run(QStringLiteral("paplay"), {QStringLiteral("--device=vocalith_speaker"), file}, 120000);
}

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

bool PulseAudioEnvironment::synthesizeSpeech(const QString& text, const QString& wavPath)
{
    QProcess process;
    process.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), wavPath, text});
    return process.waitForFinished(commandTimeoutMs) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

}  // namespace vocalith::test
