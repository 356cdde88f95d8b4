// Run once: build/audio/bench/audio_benchmark
//   Encoding: seconds of audio encoded per second, on one core (x_realtime).
//   Recording: a 60-second recording of the virtual microphone while speech-like noise plays;
//   stop_ms is how long `stop` takes, cpu_percent the process's CPU time over the recording's
//   wall time, in percent of one core.
#include "PulseAudioEnvironment.h"
#include "audio/AacFileEncoder.h"
#include "audio/AudioCaptureService.h"
#include "audio/RecordingFile.h"
#include "audio/StreamingAudioCaptureService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <type_traits>
#include <vector>

#include <sys/resource.h>

using namespace vocalith;

namespace {

// Measures the AAC encoder alone and then whole recordings through two capture services, all fed
// with the same kind of synthetic speech. The encoding benchmark pushes a signal from memory
// through the encoder in small fragments. The recording benchmark writes the signal to a WAV file,
// has a separate player play it into a virtual sound server, and records for this many seconds.
// Its reported time is that of the stop call alone, with CPU load and file size as counters beside
// it.
constexpr int recordingSeconds = 60;

// Voiced-speech-like test signal: a few harmonics with a syllable-rate envelope, plus noise.
std::vector<float> speechLikeSignal(int seconds, int rate)
{
    std::vector<float> samples(static_cast<size_t>(seconds) * rate);
    // A fixed seed gives the same noise on every run, so the encoder's input does not change
    // between measurements.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        // Swings between 0 and 1 four times a second: 0.5 at t = 0, 1 at 1/16 s, 0 at 3/16 s.
        const double envelope = 0.5 * (1 + std::sin(2 * M_PI * 4 * t));
        double voice = 0;
        for (int harmonic = 1; harmonic <= 6; ++harmonic) {
            // Harmonics of 140 Hz up to 840 Hz, each weaker by its number. Their amplitudes add up
            // to at most 2.45, so after the factor 0.25 the voice stays within about 0.61 of zero,
            // before noise.
            voice += std::sin(2 * M_PI * 140 * harmonic * t) / harmonic;
        }
        samples[i] = static_cast<float>(0.25 * envelope * voice) + noise(random);
    }
    return samples;
}

// User plus system time of all threads in this process. Child processes such as the player are not
// included.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_AacEncoding(benchmark::State& state)
{
    const int seconds = 60;
    const std::vector<float> signal = speechLikeSignal(seconds, AacFileEncoder::sampleRate);
    QTemporaryDir dir;
    qputenv("XDG_RUNTIME_DIR", dir.path().toUtf8());
    for (auto _ : state) {
        Result<RecordingFile> file = RecordingFile::create(QStringLiteral("bench-"), QStringLiteral("m4a"));
        if (!file.ok()) {
            state.SkipWithError("no file");
            return;
        }
        AacFileEncoder encoder;
        bool ok = encoder.open(file.value().fd).ok();
        // Fragments of 20 ms, as the capture hands them on.
        const size_t fragment = AacFileEncoder::sampleRate / 50;
        // The last fragment may be shorter, which std::min takes care of. A failed write clears ok
        // and ends the loop, and finish is then skipped as well.
        for (size_t at = 0; ok && at < signal.size(); at += fragment) {
            ok = encoder.write(signal.data() + at, static_cast<qint64>(std::min(fragment, signal.size() - at))).ok();
        }
        QElapsedTimer finishing;
        finishing.start();
        ok = ok && encoder.finish().ok();
        // Overwritten in each iteration, so the report shows the last one.
        state.counters["finish_ms"] = static_cast<double>(finishing.nsecsElapsed()) / 1e6;
        // Removed before ok is checked, so a failed encoding leaves no file behind either.
        RecordingFile::remove(file.value().path);
        if (!ok) {
            state.SkipWithError("encoding failed");
            return;
        }
    }
    // The library divides this total by the measured time: ten iterations of 60 seconds in 2
    // seconds of work give 300.
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(seconds) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AacEncoding)->Unit(benchmark::kMillisecond)->MinTime(2.0);

template <typename Capture> void BM_Recording60s(benchmark::State& state)
{
    QTemporaryDir scratch;
    qputenv("XDG_RUNTIME_DIR", scratch.path().toUtf8());
    qputenv("HOME", scratch.path().toUtf8());
    test::PulseAudioEnvironment pulse;
    if (!pulse.start()) {
        state.SkipWithError(pulse.errorText().toUtf8().constData());
        return;
    }
    const QString noise = scratch.filePath(QStringLiteral("speech-like.wav"));
    {
        // 16-bit WAV of the test signal, played into the virtual speaker during the recording.
        const std::vector<float> signal = speechLikeSignal(recordingSeconds + 5, 44100);
        // Five seconds longer than the recording, so the noise does not run out before the stop.
        // The enclosing block closes the file, and so flushes it, before the player opens it.
        QFile out(noise);
        out.open(QIODevice::WriteOnly);
        const quint32 dataBytes = static_cast<quint32>(signal.size() * 2);
        auto le32 = [&out](quint32 v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto le16 = [&out](quint16 v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF");
        // The size counts what follows this field: 4 bytes for WAVE, 24 for the format chunk and 8
        // for the data header make 36, plus the samples.
        le32(36 + dataBytes);
        out.write("WAVEfmt ");
        le32(16);
        le16(1);
        le16(1);
        le32(44100);
        le32(88200);
        le16(2);
        le16(16);
        out.write("data");
        le32(dataBytes);
        for (float x : signal) {
            // Clamped first, since noise or a loud peak beyond 1 would not fit 16 bits; 0.5
            // becomes 16384.
            le16(static_cast<quint16>(static_cast<qint16>(std::lround(std::clamp(x, -1.0f, 1.0f) * 32767))));
        }
    }
    for (auto _ : state) {
        Capture capture;
        test::ChildProcess player;
        player.start(QStringLiteral("paplay"), {noise});
        if (!capture.start().ok()) {
            state.SkipWithError("capture did not start");
            return;
        }
        AsyncStream<QByteArray>::Pointer chunks;
        // Only the streaming service has this call, so the branch must be dropped at compile time
        // for the other. The stream is held outside it to live through the recording.
        if constexpr (std::is_same_v<Capture, StreamingAudioCaptureService>) {
            chunks = capture.pcmChunkStream();  // chunks are copied and queued as for a live transcript
        }
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // This thread sleeps, so the CPU time counted comes almost wholly from the capture's own
        // threads.
        QThread::sleep(recordingSeconds);
        const double cpuUsed = processCpuSeconds() - cpuBefore;
        const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;

        QElapsedTimer stopTimer;
        stopTimer.start();
        Result<QString> stopped = capture.stop();
        const double stopSeconds = static_cast<double>(stopTimer.nsecsElapsed()) / 1e9;
        // Killed only after the stop has been timed, so that the stop happens with sound still
        // playing.
        player.killAndWait();
        if (!stopped.ok()) {
            state.SkipWithError("stop failed");
            return;
        }
        state.SetIterationTime(stopSeconds);
        state.counters["stop_ms"] = stopSeconds * 1000;
        // 0.6 seconds of CPU over 60 seconds of wall time gives 1 percent.
        state.counters["cpu_percent"] = 100 * cpuUsed / wallSeconds;
        state.counters["file_kB"] = static_cast<double>(QFile(stopped.value()).size()) / 1000;
        QFile::remove(stopped.value());
    }
}
// The iteration count is fixed because a stop takes so little time that the library would
// otherwise repeat the minute-long recording to reach its minimum time.
BENCHMARK_TEMPLATE(BM_Recording60s, AudioCaptureService)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Recording60s, StreamingAudioCaptureService)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
