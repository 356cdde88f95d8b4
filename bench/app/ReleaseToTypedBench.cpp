// Time from the push-to-talk key's release to the last character of the transcript in another
// application's text field, for Vocalith and for a pipeline of standard tools doing the same
// job (parecord, ffmpeg to AAC, curl upload, xdotool type) against the same local service.
//   bench_app_release_to_typed [RUNS]

#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

using namespace vocalith::test;

namespace {

const QString phrase = QStringLiteral("please meet me at the station at nine");  // ~40 characters
const QString key = QStringLiteral("bench-key");

template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents();
        QThread::usleep(500);
    }
    return true;
}

int run(const QString& program, const QStringList& args)
{
    return ChildProcess::run(program, args, 30000);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString source = QStringLiteral(VOCALITH_SOURCE_DIR);
    const QString binary = QStringLiteral(VOCALITH_BINARY_DIR);
    qputenv("VOCALITH_BINARY_DIR", binary.toLocal8Bit());  // where the text field peer is

    QString error;
    auto x11 = X11Environment::start(&error);
    if (!x11) {
        std::fprintf(stderr, "no display: %s\n", qPrintable(error));
        return 1;
    }
    PulseAudioEnvironment pulse;
    if (!pulse.start()) {
        std::fprintf(stderr, "no sound server: %s\n", qPrintable(pulse.errorText()));
        return 1;
    }
    const QString scratch = x11->scratchDir();
    const QString speech = scratch + QStringLiteral("/phrase.wav");
    PulseAudioEnvironment::synthesizeSpeech(phrase, speech);

    // The service answers at once with the phrase.
    ChildProcess fake;
    const QString fakeOut = scratch + QStringLiteral("/fake.out");
    fake.start(QStringLiteral("/usr/bin/python3"),
               {source + QStringLiteral("/tests/fakes/openai_fake.py"), QStringLiteral("--transcript"), phrase,
                QStringLiteral("--key"), key},
               fakeOut);
    int port = 0;
    waitUntil(
        [&] {
            QFile f(fakeOut);
            port = f.open(QIODevice::ReadOnly) ? f.readLine().trimmed().toInt() : 0;
            return port > 0;
        },
        30000);
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(port);

    QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"), QSettings::IniFormat)
        .setValue(QStringLiteral("Vocalith.PushToTalkKey"), QStringLiteral("rightctrl"));
    ChildProcess vocalith;
    vocalith.start(binary + QStringLiteral("/src/app/vocalith"), {}, scratch + QStringLiteral("/vocalith.log"),
                   {QStringLiteral("OPENAI_API_KEY=") + key, QStringLiteral("VOCALITH_OPENAI_BASE_URL=") + origin,
                    QStringLiteral("QT_QPA_PLATFORM=xcb")});
    waitUntil(
        [&] {
            return run(QStringLiteral("/usr/bin/xdotool"),
                       {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Vocalith$")}) == 0;
        },
        60000);
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    if (!field) {
        std::fprintf(stderr, "no text field\n");
        return 1;
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");

    std::vector<double> app, pipeline;
    for (int i = 0; i < runs; ++i) {
        field->setText(QString());
        run(QStringLiteral("/usr/bin/xdotool"), {QStringLiteral("keydown"), QStringLiteral("Control_R")});
        waitUntil([&] { return !QDir(runtime).entryList({QStringLiteral("vocalith-*")}, QDir::Files).isEmpty(); },
                  20000);
        pulse.play(speech);
        QElapsedTimer clock;
        clock.start();
        run(QStringLiteral("/usr/bin/xdotool"), {QStringLiteral("keyup"), QStringLiteral("Control_R")});
        if (waitUntil([&] { return field->text().value_or(QString()) == phrase; }, 60000)) {
            app.push_back(clock.nsecsElapsed() / 1e6);
        }
        QThread::msleep(300);

        // The same job with standard tools: record, stop at "release", encode, upload, type.
        field->setText(QString());
        const QString wav = scratch + QStringLiteral("/pipe.wav");
        const QString m4a = scratch + QStringLiteral("/pipe.m4a");
        QFile::remove(wav);
        QFile::remove(m4a);
        ChildProcess recorder;
        recorder.start(QStringLiteral("/usr/bin/parecord"), {QStringLiteral("--file-format=wav"), wav});
        QThread::msleep(300);
        pulse.play(speech);
        QElapsedTimer pipeClock;
        pipeClock.start();
        recorder.signal(SIGINT);
        recorder.waitForExit(10000);
        const QString script =
            QStringLiteral(
                "ffmpeg -loglevel error -y -i '%1' -c:a aac '%2' && "
                "text=$(curl -sf -H 'Authorization: Bearer %3' -F model=gpt-4o-mini-transcribe -F file=@'%2' "
                "%4/v1/audio/transcriptions | python3 -c 'import json,sys; print(json.load(sys.stdin)[\"text\"])') && "
                "xdotool type -- \"$text\"")
                .arg(wav, m4a, key, origin);
        run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script});
        if (waitUntil([&] { return field->text().value_or(QString()) == phrase; }, 60000)) {
            pipeline.push_back(pipeClock.nsecsElapsed() / 1e6);
        }
    }
    vocalith.signal(SIGTERM);
    vocalith.waitForExit(20000);
    fake.killAndWait();

    std::printf("release to last character typed, median of %zu/%zu runs\n", app.size(), pipeline.size());
    std::printf("  vocalith: %.1f ms\n  pipeline: %.1f ms\n", median(app), median(pipeline));
    if (!pipeline.empty() && !app.empty()) {
        std::printf("  ratio vocalith/pipeline: %.3f\n", median(app) / median(pipeline));
    }
    return 0;
}
