// Time from a compositor key binding running `vocalith press` to the recording running (its
// file exists), under a headless sway with the real PulseAudio virtual microphone, over RUNS
// presses; beside it, the time to start and reap /bin/true the same way, the floor any command
// a key binding runs pays. Each press is let go at once: too short to transcribe, it is
// dropped and nothing goes to the network.
//   bench_app_press_to_recording [RUNS]

#include "PulseAudioEnvironment.h"
#include "X11Environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace vocalith::test;

namespace {

template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::usleep(250);
    }
    return true;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    const QString binary = QStringLiteral(VOCALITH_BINARY_DIR);
    const QString front = binary + QStringLiteral("/src/app/vocalith");

    QString error;
    X11Environment::Options options;
    options.sway = SwayCompositor::Options{};
    auto session = X11Environment::start(options, &error);
    if (!session) {
        std::fprintf(stderr, "no session: %s\n", qPrintable(error));
        return 1;
    }
    PulseAudioEnvironment pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(pulse.errorText()));
        return 1;
    }
    QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"), QSettings::IniFormat)
        .setValue(QStringLiteral("Vocalith.PushToTalkKey"), QStringLiteral("rightctrl"));
    ChildProcess vocalith;
    vocalith.start(front, {}, session->scratchDir() + QStringLiteral("/vocalith.log"),
                   {QStringLiteral("OPENAI_API_KEY=bench-key"), QStringLiteral("QT_QPA_PLATFORM=xcb")});
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    auto recording = [&] { return !QDir(runtime).entryList({QStringLiteral("vocalith-*")}, QDir::Files).isEmpty(); };
    // Ready once it answers a push-to-talk edge.
    if (!waitUntil([&] { return ChildProcess::run(front, {QStringLiteral("release")}, 10000) == 0; }, 60000)) {
        std::fprintf(stderr, "vocalith did not come up\n");
        return 1;
    }

    std::vector<double> press, floor;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        ChildProcess command;
        command.start(front, {QStringLiteral("press")});
        const bool started = waitUntil(recording, 10000);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        command.waitForExit(10000);
        ChildProcess::run(front, {QStringLiteral("release")}, 10000);
        if (started) {
            press.push_back(ms);
        }
        waitUntil([&] { return !recording(); }, 10000);
        QThread::msleep(200);

        clock.restart();
        ChildProcess::run(QStringLiteral("/bin/true"), {}, 10000);
        floor.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("%d presses under sway; milliseconds from the binding's command to the recording running\n", runs);
    std::printf("%-34s %8s %8s\n", "", "median", "p95");
    std::printf("%-34s %8.1f %8.1f   (%zu of %d started)\n", "vocalith press -> recording", percentile(press, 0.5),
                percentile(press, 0.95), press.size(), runs);
    std::printf("%-34s %8.1f %8.1f\n", "/bin/true started and reaped", percentile(floor, 0.5), percentile(floor, 0.95));
    std::printf("ratio (medians): %.1f\n", percentile(press, 0.5) / std::max(0.01, percentile(floor, 0.5)));
    vocalith.signal(SIGTERM);
    vocalith.waitForExit(20000);
    return 0;
}
