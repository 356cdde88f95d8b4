// The coordinator's own time around typing, with services that answer at once: from the key
// release to the insert call, and from the insert call's return to the idle state. Each
// iteration is one whole dictation; only the span named is timed.

#include "core/DictationCoordinator.h"
#include "core/FileTranscriptionLogStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>

using namespace vocalith;
using Clock = std::chrono::steady_clock;

namespace {

struct Marks {
    std::atomic<Clock::rep> insertCalled{0};
    std::atomic<Clock::rep> insertReturned{0};
    std::atomic<Clock::rep> idle{0};
};

// Raw clock ticks, so that a reading fits into an atomic; seconds() turns a difference back into
// time.
Clock::rep now()
{
    return Clock::now().time_since_epoch().count();
}

// Writes a small file of zero bytes at start, so that the path returned by stop names a file that
// exists and is not empty.
class Capture : public AudioCapturing {
public:
    explicit Capture(QString path) : m_path(std::move(path)) {}
    Result<void> start() override
    {
        QFile file(m_path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(4096, '\0'));
        return {};
    }
    Result<QString> stop() override { return m_path; }
    std::optional<float> currentNormalizedInputLevel() override { return std::nullopt; }

private:
    QString m_path;
};

struct Transcriber : Transcribing {
    QCoro::Task<Result<QString>> transcribe(QString) override
    {
        co_return QStringLiteral("hello world, this is a test");
    }
};
struct Editor : TextEditing {
    QCoro::Task<Result<QString>> edit(QString selected, QString) override { co_return selected; }
};
// Takes both readings back to back, with no typing in between, so that neither span contains
// insertion work.
struct Inserter : TextInserting {
    Marks* marks;
    explicit Inserter(Marks* m) : marks(m) {}
    Result<void> insert(const QString&) override
    {
        marks->insertCalled = now();
        marks->insertReturned = now();
        return {};
    }
};
struct Clipboard : ClipboardWriting {
    void write(const QString&) override {}
};
struct Selection : SelectionDetecting {
    QCoro::Task<std::optional<QString>> detectSelectedText() override { co_return std::nullopt; }
};
// Grants everything, so that no dictation is held up by a missing permission.
struct Permissions : PermissionProviding {
    PermissionSnapshot snapshot() override
    {
        return {PermissionState::granted, PermissionState::granted, PermissionState::granted};
    }
    QCoro::Task<bool> requestMicrophoneAccess() override { co_return true; }
    bool requestAccessibilityAccess() override { return true; }
    bool requestInputMonitoringAccess() override { return true; }
};
struct Notifier : Notifying {
    QCoro::Task<void> requestAuthorization() override { co_return; }
    void notify(const QString&, const QString&) override {}
};

// Called for each state change but records only idle, and a later idle replaces an earlier one.
// The arguments are plain values, so the coroutine's frame depends on nothing in the lambda that
// called it.
QCoro::Task<void> noteState(Marks* marks, DictationState state)
{
    if (state.is(DictationState::Kind::idle)) {
        marks->idle = now();
    }
    co_return;
}

// The coordinator is declared last and therefore destroyed first. The inserter and the state
// callback hold a pointer to marks, which must outlive them, and the files lie in dir.
struct Bench {
    QTemporaryDir dir;
    Marks marks;
    std::unique_ptr<DictationCoordinator> coordinator;

    Bench()
    {
        DictationCoordinator::Parameters p;
        p.audioCapture = std::make_shared<Capture>(dir.filePath("recording.m4a"));
        p.transcriptionClient = std::make_shared<Transcriber>();
        p.transcriptionLogStore =
            std::make_shared<FileTranscriptionLogStore>(dir.filePath("Vocalith/transcription.log"));
        p.textEditor = std::make_shared<Editor>();
        p.textInserter = std::make_shared<Inserter>(&marks);
        p.clipboard = std::make_shared<Clipboard>();
        p.selectionDetector = std::make_shared<Selection>();
        p.permissionService = std::make_shared<Permissions>();
        p.notifier = std::make_shared<Notifier>();
        p.config.keyProvider = [] { return QStringLiteral("sk-bench"); };
        p.config.deepgramKeyProvider = [] { return QString(); };
        // The release follows the press at once, so any minimum above zero could make the
        // dictation count as too short.
        p.minimumPressDuration = 0;
        p.stateDidChange = [m = &marks](DictationState s) { return noteState(m, std::move(s)); };
        p.eventDidOccur = [](DictationEvent) -> QCoro::Task<void> { co_return; };
        coordinator = std::make_unique<DictationCoordinator>(std::move(p));
    }

    // One whole dictation; returns the release time.
    Clock::rep dictate()
    {
        QCoro::waitFor(coordinator->handleFnPressed());
        // Read after the press is fully handled and before the release is passed on, so the
        // measured span includes the coordinator's whole release handling up to the insert.
        const Clock::rep released = now();
        QCoro::waitFor(coordinator->handleFnReleased());
        return released;
    }
};

// With nanosecond ticks, a difference of 1500000 gives 0.0015.
double seconds(Clock::rep from, Clock::rep to)
{
    return std::chrono::duration<double>(Clock::duration(to - from)).count();
}

void BM_ReleaseToInsertCall(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        const Clock::rep released = bench.dictate();
        // Valid only because dictate returns after the release handler has finished, by which time
        // the insert mark belongs to this dictation.
        state.SetIterationTime(seconds(released, bench.marks.insertCalled));
    }
}
// Manual time keeps the press, and whatever follows the insert, out of the figure.
BENCHMARK(BM_ReleaseToInsertCall)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_InsertReturnToIdle(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        bench.dictate();
        // Covers what the coordinator does after the text is in, up to its last change to idle.
        state.SetIterationTime(seconds(bench.marks.insertReturned, bench.marks.idle));
    }
}
BENCHMARK(BM_InsertReturnToIdle)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
