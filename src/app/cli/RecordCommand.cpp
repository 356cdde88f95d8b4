/*
 * Records audio for a given time, or until SIGINT or SIGTERM, then prints the finished file and
 * the highest input level seen. runRecord checks the arguments before it creates a capture
 * service, and drives either service through AudioCapturing, so one loop serves both. That loop
 * polls the level until the deadline passes or g_interrupted is set by the handler that
 * InterruptGuard installs. The result goes to standard output, progress and errors to standard
 * error.
 */
#include "app/cli/Commands.h"

#include "audio/AudioCaptureService.h"
#include "audio/StreamingAudioCaptureService.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <memory>

namespace vocalith::cli {

namespace {

constexpr double longestRecordingSeconds = 3600;
constexpr int meterIntervalMs = 40;  // as often as the HUD reads the level

// The type a signal handler may write; volatile makes the loop in runRecord read it afresh on each
// pass.
volatile std::sig_atomic_t g_interrupted = 0;

void onInterrupt(int)
{
    g_interrupted = 1;
}

// Ctrl-C ends the recording early but still finishes the file; the old handlers come back after.
class InterruptGuard {
public:
    InterruptGuard()
    {
        // Cleared before the handlers are installed: the other way round, an interrupt arriving in
        // between would be wiped out.
        g_interrupted = 0;
        struct sigaction action {};
        action.sa_handler = &onInterrupt;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &m_previousInt);
        sigaction(SIGTERM, &action, &m_previousTerm);
    }
    ~InterruptGuard()
    {
        sigaction(SIGINT, &m_previousInt, nullptr);
        sigaction(SIGTERM, &m_previousTerm, nullptr);
    }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    struct sigaction m_previousInt {};
    struct sigaction m_previousTerm {};
};

int usage(const char* problem)
{
    std::fprintf(stderr, "vocalith record: %s\nusage: vocalith record [--streaming] --seconds N\n", problem);
    return 2;
}

void printError(const Error& error)
{
    const QByteArray description = error.description.toLocal8Bit();
    if (error.message.isEmpty()) {
        std::fprintf(stderr, "vocalith record: %s\n", description.constData());
    } else {
        std::fprintf(stderr, "vocalith record: %s (%s)\n", description.constData(),
                     error.message.toLocal8Bit().constData());
    }
}

}  // namespace

int runRecord(const QStringList& args)
{
    bool streaming = false;
    // Stands for "not given". An accepted value is above 0, so the check after the loop catches
    // only a missing --seconds.
    double seconds = -1;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (arg == QLatin1String("--streaming")) {
            streaming = true;
        } else if (arg == QLatin1String("--seconds") || arg.startsWith(QLatin1String("--seconds="))) {
            QString value;
            // "--seconds=5" carries its value after the first '='; the bare "--seconds" has none
            // and takes the next argument.
            if (arg.contains(QLatin1Char('='))) {
                value = arg.section(QLatin1Char('='), 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return usage("--seconds needs a number");
            }
            bool ok = false;
            seconds = value.toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > longestRecordingSeconds) {
                return usage("--seconds must be a number of seconds above 0 and at most 3600");
            }
        } else {
            return usage("unknown argument");
        }
    }
    if (seconds <= 0) {
        return usage("--seconds is required");
    }

    std::unique_ptr<AudioCapturing> capture;
    if (streaming) {
        capture = std::make_unique<StreamingAudioCaptureService>();
    } else {
        capture = std::make_unique<AudioCaptureService>();
    }
    // In place before the capture starts, so a Ctrl-C during the start is noted and the loop ends
    // at once, with stop() still called. Declared after capture, it is destroyed first, which
    // brings the old handlers back before the service is destroyed.
    const InterruptGuard interruptGuard;
    if (Result<void> started = capture->start(); !started.ok()) {
        printError(started.error());
        return 1;
    }
    std::fprintf(stderr, "Recording for %g seconds (Ctrl-C stops early)...\n", seconds);

    float highestLevel = 0;
    // Whole milliseconds, the fraction cut off: 2.5 seconds become 2500.
    const QDeadlineTimer deadline(static_cast<qint64>(seconds * 1000));
    while (!deadline.hasExpired() && g_interrupted == 0) {
        // A missing level counts as silence and cannot lower the maximum.
        highestLevel = std::max(highestLevel, capture->currentNormalizedInputLevel().value_or(0.0f));
        // Sleeps 40 ms at most, so an interrupt is noticed soon; with 15 ms left it sleeps 15 and
        // does not overrun the deadline.
        QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 0, meterIntervalMs)));
    }
    // One more reading covers the last sleep, and the case where the loop did not run at all.
    highestLevel = std::max(highestLevel, capture->currentNormalizedInputLevel().value_or(0.0f));

    Result<QString> stopped = capture->stop();
    if (!stopped.ok()) {
        printError(stopped.error());
        return 1;
    }
    // The recording is the point of the command: it stays for the user to play back.
    std::printf("%s\nhighest level: %.3f\n", stopped.value().toLocal8Bit().constData(),
                static_cast<double>(highestLevel));
    return 0;
}

}  // namespace vocalith::cli
