/*
 * Wires one DictationCoordinator to the doubles and drives it from the main thread. A test adjusts
 * the fields, calls make(), sends press() and release(), then reads the recorder, the logs and the
 * doubles. make() copies the plain fields into the parameters, so changing those later has no
 * effect, while the doubles are shared and can still be adjusted. Callbacks are expected on the
 * main thread, so the waiting helpers keep its event loop running.
 */
#pragma once

// The harness the dictation coordinator's tests share: one coordinator built from fresh doubles
// (CoordinatorDoubles.h), with the helpers that read what it did.

#include "CoordinatorDoubles.h"
#include "core/DictationCoordinator.h"
#include "core/DictationError.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace vocalith::test {

inline const QString coordinatorCategory = QStringLiteral("DictationCoordinator");

inline Error audioError(const QString& description)
{
    return Error::make(AudioCaptureError::recordingFailed, description);
}

// Durations vary from run to run; the lines are compared with them blanked out.
inline QStringList withoutDurations(QStringList lines)
{
    // Turns both durationMs=12.5 and durationMs=1.2e-05 into durationMs=X; sign and exponent
    // belong to the match so that no remnant stays.
    static const QRegularExpression duration(QStringLiteral("durationMs=[-+.0-9e]+"));
    for (QString& line : lines) {
        line.replace(duration, QStringLiteral("durationMs=X"));
    }
    return lines;
}

// Runs the event loop for up to 30 seconds, so that work queued to the main thread can make the
// condition true. The last check decides: a condition met just as time runs out still counts.
inline bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// One coordinator with fresh doubles. Fields may be changed before `make()`.
struct Harness {
    // Declared first: the captures put their files here, so it has to exist before them and go
    // after them.
    QTemporaryDir dir;
    LogCapture logs;
    Recorder recorder;
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>(dir.path(), QStringLiteral("batch"));
    std::shared_ptr<FakeCapture> streamingCapture;
    std::shared_ptr<FakeStreamingClient> streamingClient;
    std::shared_ptr<FakeTranscriber> transcriber = std::make_shared<FakeTranscriber>(QStringLiteral("hello"));
    std::shared_ptr<FakeEditor> editor = std::make_shared<FakeEditor>(QStringLiteral("edited"));
    std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeSelectionDetector> selection = std::make_shared<FakeSelectionDetector>();
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeLogStore> logStore = std::make_shared<FakeLogStore>();
    // What the coordinator gets. A test can swap it while logStore stays in place for
    // expectThreading().
    std::shared_ptr<TranscriptionLogPersisting> logStoreInUse = logStore;
    QString openAIKey = QStringLiteral("sk-test");
    QString deepgramKey;
    TranscriptionProvider provider = TranscriptionProvider::openAI;
    double minimumPressDuration = 0;  // every press is long enough unless a test says otherwise
    quint64 errorDisplayDuration = 1'000'000;
    bool liveTranscript = false;
    std::shared_ptr<LatencyRecordFile> latencyRecords;
    std::function<bool(const QString&)> keepFailedRecording;
    std::unique_ptr<DictationCoordinator> coordinator;

    // Call before make(), which copies the provider, key and streaming doubles. The batch capture
    // and transcriber stay connected as well.
    void useStreaming(Result<QString> finalTranscript)
    {
        provider = TranscriptionProvider::deepgram;
        deepgramKey = QStringLiteral("dg-test");
        streamingCapture = std::make_shared<FakeCapture>(dir.path(), QStringLiteral("stream"));
        streamingClient = std::make_shared<FakeStreamingClient>(std::move(finalTranscript));
    }

    DictationCoordinator& make()
    {
        DictationCoordinator::Parameters p;
        p.audioCapture = capture;
        p.transcriptionClient = transcriber;
        p.transcriptionLogStore = logStoreInUse;
        p.textEditor = editor;
        p.textInserter = inserter;
        p.clipboard = clipboard;
        p.selectionDetector = selection;
        p.permissionService = permissions;
        p.notifier = notifier;
        // The key is copied into the lambda, so the provider keeps answering with the value it had
        // at make().
        p.config.keyProvider = [key = openAIKey] { return key; };
        p.config.deepgramKeyProvider = [key = deepgramKey] { return key; };
        p.config.provider = provider;
        p.minimumPressDuration = minimumPressDuration;
        p.errorDisplayDuration = errorDisplayDuration;
        p.stateDidChange = [r = &recorder](DictationState s) { return r->state(std::move(s)); };
        p.eventDidOccur = [r = &recorder](DictationEvent e) { return r->event(std::move(e)); };
        p.streamingAudioCapture = streamingCapture;
        p.streamingClient = streamingClient;
        p.latencyRecords = latencyRecords;
        // Without liveTranscript the callback stays unset and the recorder's transcripts() stays
        // empty.
        if (liveTranscript) {
            p.transcriptDidUpdate = [r = &recorder](QString text) { return r->transcript(std::move(text)); };
        }
        p.keepFailedRecording = keepFailedRecording;
        coordinator = std::make_unique<DictationCoordinator>(std::move(p));
        return *coordinator;
    }

    // waitFor runs the event loop until the handler's task ends, so callbacks to the main thread
    // can be delivered meanwhile.
    void press() { QCoro::waitFor(coordinator->handleFnPressed()); }
    void release() { QCoro::waitFor(coordinator->handleFnReleased()); }

    QStringList coordinatorLog() const { return withoutDurations(logs.lines(coordinatorCategory)); }

    // Nothing but the test's own code ran on the main thread, and every callback ran there.
    void expectThreading() const
    {
        // The explicit list type converts the different double pointers to their common base. The
        // streaming doubles are not in the list.
        for (const ThreadCheck* service : std::initializer_list<const ThreadCheck*>{
                 capture.get(), transcriber.get(), editor.get(), inserter.get(), clipboard.get(), selection.get(),
                 permissions.get(), notifier.get(), logStore.get()}) {
            EXPECT_EQ(service->callsOnMainThread.load(), 0);
        }
        EXPECT_EQ(recorder.callbacksOffMainThread(), 0);
    }

    // Ends the coordinator while the recorder and the doubles still exist, since its callbacks
    // hold a plain pointer to the recorder.
    ~Harness() { coordinator.reset(); }
};

using Notes = std::vector<std::pair<QString, QString>>;

}  // namespace vocalith::test
