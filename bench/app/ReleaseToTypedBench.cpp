// What a person waits for, in one run: the whole application against the local fake services,
// beside a pipeline of standard tools doing the same job (parecord, ffmpeg to AAC, curl upload,
// xdotool type --delay 0) against the same OpenAI fake. The push-to-talk key goes down and up
// through XTest from this process; the end is the last change to a GTK text field of another
// process (its own CLOCK_MONOTONIC stamp), so every figure ends where the person sees the text.
//   bench_app_release_to_typed [RUNS]
// Prints, per path, the stage table of the application's own timing record (`doctor --latency`
// reads the same record) and the medians and ratios of release -> last character.
// VOCALITH_BENCH_DEEPGRAM_FAKE_ARGS replaces the Deepgram fake's ending (default: answer 50 ms
// after CloseStream, then Metadata and close, as the service does); "--answer-delay 0.05" alone
// shows a service that never says it is done, whose wait only the close grace ends.
// VOCALITH_BENCH_SOUND_SERVER=pipewire records through PipeWire's pulse server (with wireplumber)
// instead of pulseaudio (it needs the wireplumber package, which the test command does not install).

#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "core/DictationTiming.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace vocalith;
using namespace vocalith::test;

namespace {

const QString phrase = QStringLiteral("please meet me at the station at nine");  // ~40 characters
const QString openAIKey = QStringLiteral("bench-key");
const QString deepgramKey = QStringLiteral("bench-deepgram-key");

template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs, unsigned long pauseUs = 500)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents();
        QThread::usleep(pauseUs);
    }
    return true;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        return 0;
    }
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int startFake(ChildProcess& process, const QString& script, const QStringList& args, const QString& out)
{
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(VOCALITH_SOURCE_DIR "/tests/fakes/") + script} + args, out);
    int port = 0;
    waitUntil(
        [&] {
            QFile f(out);
            port = f.open(QIODevice::ReadOnly) ? f.readLine().trimmed().toInt() : 0;
            return port > 0;
        },
        30000);
    return port;
}

// The push-to-talk key, pressed and let go as a keyboard would, without a process start between
// the decision and the event.
class PushToTalkKey {
public:
    PushToTalkKey() : m_display(XOpenDisplay(nullptr))
    {
        if (m_display) {
            m_keycode = XKeysymToKeycode(m_display, XK_Control_R);
        }
    }
    ~PushToTalkKey()
    {
        if (m_display) {
            XCloseDisplay(m_display);
        }
    }
    bool usable() const { return m_display && m_keycode; }
    // The instant the event left for the server (CLOCK_MONOTONIC nanoseconds).
    qint64 set(bool down)
    {
        XTestFakeKeyEvent(m_display, m_keycode, down ? True : False, CurrentTime);
        XFlush(m_display);
        return monotonicNanoseconds();
    }

private:
    Display* m_display;
    unsigned m_keycode = 0;
};

struct PathResult {
    std::vector<double> releaseToFirst;  // ms, to the field's first change
    std::vector<double> releaseToLast;   // ms, to the field's last change
    std::vector<DictationTiming> stages;
    int exact = 0;
    int runs = 0;
};

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
    const QString binary = QStringLiteral(VOCALITH_BINARY_DIR);
    qputenv("VOCALITH_SOURCE_DIR", VOCALITH_SOURCE_DIR);  // where the GTK field peer is
    qputenv("VOCALITH_BINARY_DIR", binary.toLocal8Bit());

    QString error;
    auto x11 = X11Environment::start(&error);
    if (!x11) {
        std::fprintf(stderr, "no display: %s\n", qPrintable(error));
        return 1;
    }
    PulseAudioEnvironment::Options sound;
    sound.pipeWire = qgetenv("VOCALITH_BENCH_SOUND_SERVER") == "pipewire";
    PulseAudioEnvironment pulse(sound);
    if (!pulse.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(pulse.errorText()));
        return 1;
    }
    PushToTalkKey key;
    if (!key.usable()) {
        std::fprintf(stderr, "no XTest on the display\n");
        return 1;
    }
    const QString scratch = x11->scratchDir();
    const QString speech = scratch + QStringLiteral("/phrase.wav");
    PulseAudioEnvironment::synthesizeSpeech(phrase, speech);

    // The services answer with the phrase: OpenAI at once, Deepgram 50 ms after CloseStream.
    ChildProcess openAIFake;
    const int openAIPort = startFake(openAIFake, QStringLiteral("openai_fake.py"),
                                     {QStringLiteral("--transcript"), phrase, QStringLiteral("--key"), openAIKey},
                                     scratch + QStringLiteral("/openai.out"));
    QStringList deepgramEnding{QStringLiteral("--answer-delay"), QStringLiteral("0.05"), QStringLiteral("--finish")};
    if (qEnvironmentVariableIsSet("VOCALITH_BENCH_DEEPGRAM_FAKE_ARGS")) {
        deepgramEnding = qEnvironmentVariable("VOCALITH_BENCH_DEEPGRAM_FAKE_ARGS").split(u' ', Qt::SkipEmptyParts);
    }
    ChildProcess deepgramFake;
    const int deepgramPort = startFake(
        deepgramFake, QStringLiteral("deepgram_fake.py"),
        QStringList{QStringLiteral("--transcript"), phrase, QStringLiteral("--key"), deepgramKey} + deepgramEnding,
        scratch + QStringLiteral("/deepgram.out"));
    if (openAIPort == 0 || deepgramPort == 0) {
        std::fprintf(stderr, "a fake service did not start\n");
        return 1;
    }
    const QString openAIOrigin = QStringLiteral("http://127.0.0.1:%1").arg(openAIPort);

    std::unique_ptr<TextFieldPeer> field;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    const auto recording = [&] {
        return !QDir(runtime).entryList({QStringLiteral("vocalith-*")}, QDir::Files).isEmpty();
    };
    // Milliseconds from `releasedAt` to the field's first and last change, once it holds the phrase.
    // The field stamps its own changes, so it is asked seldom: each question takes its main loop
    // away from the keys (asked every half millisecond, a GTK field took three times as long).
    const auto arrival = [&](qint64 releasedAt) -> std::optional<std::pair<double, double>> {
        if (!waitUntil([&] { return field->text().value_or(QString()) == phrase; }, 60000, 50000)) {
            return std::nullopt;
        }
        const std::optional<std::pair<qint64, qint64>> changes = field->arrivals();
        if (!changes || changes->second == 0) {
            return std::nullopt;
        }
        return std::pair(double(changes->first - releasedAt) / 1e6, double(changes->second - releasedAt) / 1e6);
    };

    std::vector<std::pair<QString, PathResult>> paths;
    for (const QString& provider : {QStringLiteral("openai"), QStringLiteral("deepgram")}) {
        QSettings settings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("Vocalith.PushToTalkKey"), QStringLiteral("rightctrl"));
        settings.setValue(QStringLiteral("Vocalith.TranscriptionProvider"), provider);
        settings.sync();
        const QString records = state + QStringLiteral("/Vocalith/latency.log");
        QFile::remove(records);
        ChildProcess vocalith;
        vocalith.start(binary + QStringLiteral("/src/app/vocalith"), {},
                       scratch + QStringLiteral("/vocalith-%1.log").arg(provider),
                       {QStringLiteral("OPENAI_API_KEY=") + openAIKey,
                        QStringLiteral("VOCALITH_OPENAI_BASE_URL=") + openAIOrigin,
                        QStringLiteral("DEEPGRAM_API_KEY=") + deepgramKey,
                        QStringLiteral("VOCALITH_DEEPGRAM_BASE_URL=ws://127.0.0.1:%1").arg(deepgramPort),
                        QStringLiteral("QT_QPA_PLATFORM=xcb")});
        waitUntil(
            [&] {
                return ChildProcess::run(
                           QStringLiteral("/usr/bin/xdotool"),
                           {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Vocalith$")},
                           30000) == 0;
            },
            60000);
        // A field opened after the application's start-up window, so that it has the focus.
        field.reset();
        field = TextFieldPeer::start(TextFieldPeer::Toolkit::gtk);
        if (!field) {
            std::fprintf(stderr, "no text field\n");
            return 1;
        }

        PathResult result;
        for (int i = 0; i < runs; ++i) {
            field->setText(QString());
            key.set(true);
            waitUntil(recording, 20000);
            pulse.play(speech);
            const qint64 releasedAt = key.set(false);
            ++result.runs;
            if (const auto ms = arrival(releasedAt)) {
                result.releaseToFirst.push_back(ms->first);
                result.releaseToLast.push_back(ms->second);
                ++result.exact;
            }
            waitUntil([&] { return !recording(); }, 20000);
            QThread::msleep(300);
        }
        vocalith.signal(SIGTERM);
        vocalith.waitForExit(20000);
        result.stages = LatencyRecordFile(records).read();
        paths.emplace_back(provider, std::move(result));
    }

    // The same job with standard tools: record, stop at "release", encode, upload, type.
    PathResult pipeline;
    for (int i = 0; i < runs; ++i) {
        field->setText(QString());
        const QString wav = scratch + QStringLiteral("/pipe.wav");
        const QString m4a = scratch + QStringLiteral("/pipe.m4a");
        QFile::remove(wav);
        QFile::remove(m4a);
        ChildProcess recorder;
        recorder.start(QStringLiteral("/usr/bin/parecord"), {QStringLiteral("--file-format=wav"), wav});
        QThread::msleep(300);
        pulse.play(speech);
        const qint64 releasedAt = monotonicNanoseconds();
        recorder.signal(SIGINT);
        recorder.waitForExit(10000);
        const QString script =
            QStringLiteral(
                "ffmpeg -loglevel error -y -i '%1' -c:a aac '%2' && "
                "text=$(curl -sf -H 'Authorization: Bearer %3' -F model=gpt-4o-mini-transcribe -F file=@'%2' "
                "%4/v1/audio/transcriptions | /usr/bin/python3 -c 'import json,sys; "
                "print(json.load(sys.stdin)[\"text\"])') && "
                "xdotool type --delay 0 -- \"$text\"")
                .arg(wav, m4a, openAIKey, openAIOrigin);
        ChildProcess::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, 60000);
        ++pipeline.runs;
        if (const auto ms = arrival(releasedAt)) {
            pipeline.releaseToFirst.push_back(ms->first);
            pipeline.releaseToLast.push_back(ms->second);
            ++pipeline.exact;
        }
    }
    openAIFake.killAndWait();
    deepgramFake.killAndWait();

    for (const auto& [provider, result] : paths) {
        std::printf("\n%s path: the application's own stage table (ms), %zu dictations\n", qPrintable(provider),
                    result.stages.size());
        for (const QString& row : latencyTable(result.stages)) {
            std::printf("  %s\n", qPrintable(row));
        }
    }
    // First to last change of each run: how long the field took over the phrase's keys, which
    // bounds the last character however fast the keys are sent.
    const auto spread = [](const PathResult& result) {
        std::vector<double> each;
        for (size_t i = 0; i < std::min(result.releaseToFirst.size(), result.releaseToLast.size()); ++i) {
            each.push_back(result.releaseToLast[i] - result.releaseToFirst[i]);
        }
        return median(each);
    };
    const double pipe = median(pipeline.releaseToLast);
    std::printf("\nrelease -> characters in the GTK field (ms, medians; exact runs)\n");
    std::printf("  %-18s %8s %8s %13s %6s\n", "", "first", "last", "first->last", "exact");
    for (const auto& [provider, result] : paths) {
        const double app = median(result.releaseToLast);
        std::printf("  vocalith %-9s %8.1f %8.1f %13.1f   %d/%d   ratio to the pipeline %.3f\n", qPrintable(provider),
                    median(result.releaseToFirst), app, spread(result), result.exact, result.runs,
                    pipe > 0 ? app / pipe : 0.0);
    }
    std::printf("  %-18s %8.1f %8.1f %13.1f   %d/%d\n", "pipeline", median(pipeline.releaseToFirst), pipe,
                spread(pipeline), pipeline.exact, pipeline.runs);
    std::vector<double> firstAudio;
    for (const auto& [provider, result] : paths) {
        for (const DictationTiming& t : result.stages) {
            if (const std::optional<double> ms =
                    t.between(DictationTiming::Mark::keyPress, DictationTiming::Mark::firstAudioFrame)) {
                firstAudio.push_back(*ms);
            }
        }
    }
    std::printf("press -> first audio frame (ms, median of both paths): %.1f\n", median(firstAudio));
    return 0;
}
