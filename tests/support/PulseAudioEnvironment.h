#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include <sys/types.h>

namespace vocalith::test {

// A child process started with posix_spawn. Tests use it instead of QProcess: ThreadSanitizer
// loses track of the parent's locks after a QProcess start, and then reports races that are not
// there. Standard output goes to `logFile` (appended; /dev/null when empty), standard error to
// `errorFile`, or to the same place as the output when that is empty.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // kills it if it still runs, and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // `environment` holds NAME=VALUE entries that are added to (or replace) this process's own.
    bool start(const QString& program, const QStringList& arguments, const QString& logFile = {},
               const QStringList& environment = {}, const QString& errorFile = {});
    // True once it has ended (within the time given).
    bool waitForExit(int timeoutMs);
    bool isRunning();
    void signal(int signalNumber);
    void killAndWait();
    // Exit status once ended; -1 when it ended by a signal or has not ended.
    int exitCode() const { return m_exitCode; }
    int endSignal() const { return m_endSignal; }  // the signal that ended it, or 0
    pid_t pid() const { return m_pid; }

    // Gives the next `start` a channel for standard input instead of /dev/null, for children
    // that take commands there or run until their input ends; `closeStandardInput` ends it.
    void keepStandardInputOpen() { m_wantsInput = true; }
    // False when the child is gone (never raises SIGPIPE).
    bool writeStandardInput(const QByteArray& data);
    void closeStandardInput();

    // Runs to the end and returns the exit status (-1 on a signal or when it ran out of time).
    static int run(const QString& program, const QStringList& arguments, int timeoutMs, QByteArray* output = nullptr,
                   const QStringList& environment = {});

private:
    pid_t m_pid = -1;
    int m_exitCode = -1;
    int m_endSignal = 0;
    bool m_wantsInput = false;
    int m_input = -1;  // our end of the child's standard input
};

// Waits until a starting child has written a line that begins with `prefix` to `outputFile`
// (where its output goes) and returns that line without the prefix, trimmed; empty when it
// ends or `timeoutMs` passes first.
QString waitForOutputLine(ChildProcess& child, const QString& outputFile, const QByteArray& prefix = {},
                          int timeoutMs = 30000);

// A private PulseAudio server with a virtual microphone, for tests and benchmarks.
//
// The server has a null sink "vocalith_speaker" (the person's voice) and a remap source
// "vocalith_mic" of that sink's monitor (the default source): whatever is played into it comes
// back through the microphone, bit for bit; with nothing playing the microphone delivers exact
// silence. The default sink, where applications play (Vocalith's chime at the press), is
// another null sink, "vocalith_output", so their sounds do not land on the speech.
//
//     PulseAudioEnvironment pulse;
//     ASSERT_TRUE(pulse.start()) << pulse.errorText();   // this process now uses it
//     ... start a capture ...
//     pulse.play(wavFile);                                 // returns once played
//
// `start` sets PULSE_SERVER in this process's environment (a child process inherits it, or
// give it `serverAddress()`); `stop` and the destructor kill the server and put the earlier
// value back. Nothing is left running. Everything the server writes stays in a scratch folder
// that is deleted with the object.
class PulseAudioEnvironment {
public:
    struct Options {
        int sampleRate = 44100;  // of the speaker and the microphone
        int microphoneChannels = 1;
        // PipeWire with its pulse server and wireplumber instead of pulseaudio (benchmarks).
        bool pipeWire = false;
    };

    PulseAudioEnvironment();
    explicit PulseAudioEnvironment(const Options& options);
    ~PulseAudioEnvironment();
    PulseAudioEnvironment(const PulseAudioEnvironment&) = delete;
    PulseAudioEnvironment& operator=(const PulseAudioEnvironment&) = delete;

    // Starts the server and waits until the microphone delivers audio promptly; started again
    // after `stop`, it listens on the same socket.
    bool start();
    // Kills the server (as a crashed sound server would vanish) and restores PULSE_SERVER.
    void stop();
    bool isRunning() const;

    // For PULSE_SERVER: "unix:<socket>".
    QString serverAddress() const;
    // Why `start` or another call failed.
    QString errorText() const { return m_error; }

    // Plays a sound file into the virtual speaker; returns once it has been played in full.
    bool play(const QString& file);
    // Unloads the virtual microphone, as when a USB microphone is unplugged.
    bool removeMicrophone();
    // Runs pactl against this server.
    bool pactl(const QStringList& arguments, QString* output = nullptr);
    // Whether process `pid` has a recording stream connected to the microphone and running.
    bool isCapturingFor(qint64 pid);

    // Writes `text` spoken by espeak-ng into a WAV file (22050 Hz mono).
    static bool synthesizeSpeech(const QString& text, const QString& wavPath);

private:
    bool startPipeWire(const QString& socket);
    bool awaitServer(const QString& socket);
    bool settleSpeaker();
    bool run(const QString& program, const QStringList& arguments, int timeoutMs, QString* output = nullptr);
    void fail(const QString& why);

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ChildProcess> m_server;
    std::unique_ptr<ChildProcess> m_sessionManager;  // wireplumber, with PipeWire
    std::unique_ptr<ChildProcess> m_bus;             // the session bus wireplumber needs
    std::unique_ptr<ChildProcess> m_monitorReader;
    QString m_error;
    QByteArray m_previousServer;
    bool m_hadPreviousServer = false;
};

}  // namespace vocalith::test
