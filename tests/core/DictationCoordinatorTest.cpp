#include "core/DictationCoordinator.h"
#include "CoordinatorDoubles.h"
#include "core/DictationError.h"
#include "core/FileTranscriptionLogStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vocalith;
using namespace vocalith::test;

namespace {

enum class OpenAIEditError { httpError };

}  // namespace

template <> struct vocalith::ErrorDomainOf<OpenAIEditError> {
    static constexpr const char* name = "OpenAIEditError";
    static constexpr ErrorCategory category = ErrorCategory::speech;
};

namespace {

const QString coordinatorCategory = QStringLiteral("DictationCoordinator");

Error audioError(const QString& description)
{
    return Error::make(AudioCaptureError::recordingFailed, description);
}

// Durations vary from run to run; the lines are compared with them blanked out.
QStringList withoutDurations(QStringList lines)
{
    static const QRegularExpression duration(QStringLiteral("durationMs=[-+.0-9e]+"));
    for (QString& line : lines) {
        line.replace(duration, QStringLiteral("durationMs=X"));
    }
    return lines;
}

bool waitUntil(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(30000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// One coordinator with fresh doubles. Fields may be changed before `make()`.
struct Harness {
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
        if (liveTranscript) {
            p.transcriptDidUpdate = [r = &recorder](QString text) { return r->transcript(std::move(text)); };
        }
        p.keepFailedRecording = keepFailedRecording;
        coordinator = std::make_unique<DictationCoordinator>(std::move(p));
        return *coordinator;
    }

    void press() { QCoro::waitFor(coordinator->handleFnPressed()); }
    void release() { QCoro::waitFor(coordinator->handleFnReleased()); }

    QStringList coordinatorLog() const { return withoutDurations(logs.lines(coordinatorCategory)); }

    // Nothing but the test's own code ran on the main thread, and every callback ran there.
    void expectThreading() const
    {
        for (const ThreadCheck* service : std::initializer_list<const ThreadCheck*>{
                 capture.get(), transcriber.get(), editor.get(), inserter.get(), clipboard.get(), selection.get(),
                 permissions.get(), notifier.get(), logStore.get()}) {
            EXPECT_EQ(service->callsOnMainThread.load(), 0);
        }
        EXPECT_EQ(recorder.callbacksOffMainThread(), 0);
    }

    ~Harness() { coordinator.reset(); }
};

using Notes = std::vector<std::pair<QString, QString>>;

}  // namespace

TEST(DictationCoordinator, BatchDictationTypesTheTranscriptLogsItAndDeletesTheRecording)
{
    Harness h;
    auto& coordinator = h.make();
    EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::idle));

    h.press();
    EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::recording));
    const QString file = h.capture->lastFile();
    ASSERT_TRUE(QFile::exists(file));
    h.release();

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.transcriber->paths(), QStringList{file});
    EXPECT_EQ(h.transcriber->fileExisted(), std::vector<bool>{true});
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello"});
    // The typer got ready while the service answered, and typed with what it prepared.
    EXPECT_EQ(h.inserter->insertsPrepared, std::vector<bool>{true});
    EXPECT_EQ(h.inserter->livePreparations->load(), 0);
    const auto entries = h.logStore->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].success);
    EXPECT_EQ(entries[0].text, QStringLiteral("hello"));
    EXPECT_GE(entries[0].durationMs, 0.0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(h.notifier->notes().empty());
    EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::idle));
    EXPECT_EQ(h.coordinatorLog(), (QStringList{
                                      "info Selection detection: no selected text, using dictation mode",
                                      "info Fn pressed: started recording session mode=dictation",
                                      "info Fn released: stopped recording session=dictation",
                                      "info Transcription call succeeded durationMs=X",
                                      "info Transcription complete transcriptChars=5",
                                  }));
    h.expectThreading();
}

TEST(DictationCoordinator, EditSessionTypesTheEditOrPutsTheSelectionBack)
{
    struct Case {
        const char* name;
        Result<QString> edit;
        QString typed;
        QString editLogLine;
    };
    const Case cases[] = {
        {"edit succeeds", QStringLiteral("Hello, world."), QStringLiteral("Hello, world."),
         QStringLiteral("info Edit call succeeded durationMs=X editedChars=13")},
        {"edit fails", Error::make(OpenAIEditError::httpError, QStringLiteral("OpenAI edit failed (500): boom"), 500),
         QStringLiteral("hello wrld 🌍"),
         QStringLiteral("error Edit mode: model call failed durationMs=X, reinserting original selection "
                        "error=OpenAI edit failed (500): boom")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.selection->selection = QStringLiteral("hello wrld 🌍");
        h.transcriber = std::make_shared<FakeTranscriber>(QStringLiteral("fix the typo"));
        h.editor = std::make_shared<FakeEditor>(c.edit);
        h.make();
        h.press();
        h.release();

        EXPECT_EQ(h.recorder.states(),
                  (QStringList{"recording(editCommand)", "transcribing", "editing", "inserting", "idle"}));
        const auto calls = h.editor->calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, QStringLiteral("hello wrld 🌍"));
        EXPECT_EQ(calls[0].second, QStringLiteral("fix the typo"));
        EXPECT_EQ(h.inserter->texts(), QStringList{c.typed});
        // The log holds the spoken instruction, never the edit, and an edit failure is not logged there.
        const auto entries = h.logStore->entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_TRUE(entries[0].success);
        EXPECT_EQ(entries[0].text, QStringLiteral("fix the typo"));
        EXPECT_TRUE(h.notifier->notes().empty());
        const QStringList log = h.coordinatorLog();
        EXPECT_TRUE(log.contains("info Selection detection: selectedChars=12, using edit mode"))
            << log.join('\n').toStdString();
        EXPECT_TRUE(log.contains("info Edit mode: sending edit request selectedChars=12 instructionChars=12"));
        EXPECT_TRUE(log.contains(c.editLogLine)) << log.join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
        h.expectThreading();
    }
}

TEST(DictationCoordinator, ShortPressIsDiscardedWithoutCallingTheSpeechService)
{
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "batch");
        Harness h;
        if (streaming) {
            h.useStreaming(QStringLiteral("never asked for"));
        }
        h.minimumPressDuration = 1e9;
        h.make();
        h.press();
        FakeCapture& capture = streaming ? *h.streamingCapture : *h.capture;
        const QString file = capture.lastFile();
        h.release();

        EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "idle"}));
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_FALSE(capture.running());
        EXPECT_TRUE(h.transcriber->paths().isEmpty());
        EXPECT_TRUE(h.logStore->entries().empty());
        EXPECT_TRUE(h.inserter->texts().isEmpty());
        EXPECT_TRUE(h.notifier->notes().empty());
        if (streaming) {
            EXPECT_EQ(h.streamingClient->finalizes(), 0);
            EXPECT_TRUE(h.streamingClient->events()->isCancelled());
        }
        EXPECT_TRUE(h.coordinatorLog().last().startsWith("info Fn released: stopped"));
    }
}

TEST(DictationCoordinator, PressChecksTheActiveProvidersKeyAndThePermissions)
{
    const QString missingKey = QStringLiteral("OPENAI_API_KEY is missing.");
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        QStringList states;
        QStringList requests;
        Notes notes;
        int captureStarts;
    };
    const Case cases[] = {
        {"OpenAI key present", [](Harness&) {}, {"recording(dictation)"}, {}, {}, 1},
        {"blank OpenAI key",
         [](Harness& h) { h.openAIKey = QStringLiteral(" \t\n"); },
         {"error(" + missingKey + ")", "idle"},
         {},
         {{"Vocalith Error", "OPENAI_API_KEY is not configured."}},
         0},
        {"Deepgram key only, OpenAI provider",
         [](Harness& h) {
             h.openAIKey.clear();
             h.deepgramKey = QStringLiteral("dg");
         },
         {"error(" + missingKey + ")", "idle"},
         {},
         {{"Vocalith Error", "OPENAI_API_KEY is not configured."}},
         0},
        {"OpenAI key only, Deepgram provider",
         [](Harness& h) { h.provider = TranscriptionProvider::deepgram; },
         {"error(" + missingKey + ")", "idle"},
         {},
         {{"Vocalith Error", "OPENAI_API_KEY is not configured."}},
         0},
        {"Deepgram key only, Deepgram provider",
         [](Harness& h) {
             h.openAIKey.clear();
             h.deepgramKey = QStringLiteral("dg");
             h.provider = TranscriptionProvider::deepgram;
         },
         {"recording(dictation)"},
         {},
         {},
         1},
        {"microphone allowed at the prompt",
         [](Harness& h) { h.permissions->current.microphone = PermissionState::notDetermined; },
         {"recording(dictation)"},
         {"microphone"},
         {},
         1},
        {"microphone refused",
         [](Harness& h) {
             h.permissions->current.microphone = PermissionState::denied;
             h.permissions->microphoneAnswer = false;
         },
         {"error(Permission denied: Microphone access is required.)", "idle"},
         {"microphone"},
         {{"Vocalith Error", "Permission denied: Microphone access is required."}},
         1},
        {"accessibility not trusted",
         [](Harness& h) {
             h.permissions->current.accessibility = PermissionState::notDetermined;
             h.permissions->accessibilityAnswer = false;
         },
         {"error(Permission denied: Accessibility access is required for text insertion.)", "idle"},
         {"accessibility"},
         {{"Vocalith Error", "Permission denied: Accessibility access is required for text insertion."}},
         1},
        {"input monitoring refused",
         [](Harness& h) {
             h.permissions->current.inputMonitoring = PermissionState::denied;
             h.permissions->inputMonitoringAnswer = false;
         },
         {"error(Permission denied: Input Monitoring access is required for Fn detection.)", "idle"},
         {"inputMonitoring"},
         {{"Vocalith Error", "Permission denied: Input Monitoring access is required for Fn detection."}},
         1},
        {"capture fails to start",
         [](Harness& h) { h.capture->startError = audioError(QStringLiteral("No default source")); },
         {"error(Audio error: No default source)", "idle"},
         {},
         {{"Vocalith Error", "Audio error: No default source"}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.setUp(h);
        auto& coordinator = h.make();
        h.press();
        EXPECT_EQ(h.recorder.states(), c.states);
        EXPECT_EQ(h.permissions->requests(), c.requests);
        EXPECT_EQ(h.notifier->notes(), c.notes);
        EXPECT_EQ(h.capture->starts(), c.captureStarts);
        if (c.states.size() > 1) {
            // Nothing is left running or on disk (the capture starts before the checks), and the
            // next press is taken once the state is idle again.
            EXPECT_FALSE(h.capture->running());
            EXPECT_TRUE(h.capture->starts() == 0 || !QFile::exists(h.capture->lastFile()));
            EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::idle));
            h.capture->startError.reset();
            h.openAIKey = QStringLiteral("sk");
            h.permissions->current =
                PermissionSnapshot{PermissionState::granted, PermissionState::granted, PermissionState::granted};
            h.press();
            EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::recording) ||
                        c.states.first() == "error(" + missingKey + ")");
        }
    }
}

TEST(DictationCoordinator, ReleaseFailuresShowTheErrorLogTheAttemptAndDeleteTheRecording)
{
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        QStringList states;
        std::vector<QString> failureEntries;
        QString errorLine;
    };
    const QString unauthorized = QStringLiteral("OpenAI transcription failed (401): {\"error\":\"bad key\"}");
    const Case cases[] = {
        {"capture stop fails",
         [](Harness& h) { h.capture->stopError = audioError(QStringLiteral("Recorder stopped unexpectedly")); },
         {"recording(dictation)", "error(Audio error: Recorder stopped unexpectedly)", "idle"},
         {},
         "error Fn released: unexpected pipeline failure mappedError=Audio error: Recorder stopped unexpectedly"},
        {"transcription answers 401",
         [&unauthorized](Harness& h) {
             h.transcriber = std::make_shared<FakeTranscriber>(
                 Error::make(OpenAITranscriptionError::httpError, unauthorized, 401, "{\"error\":\"bad key\"}"));
         },
         {"recording(dictation)", "transcribing", "error(API error: " + unauthorized + ")", "idle"},
         {unauthorized},
         "error Transcription call failed durationMs=X error=" + unauthorized},
        {"transport failure",
         [](Harness& h) {
             h.transcriber = std::make_shared<FakeTranscriber>(
                 Error::make(GenericError::transport, QStringLiteral("Connection refused")));
         },
         {"recording(dictation)", "transcribing", "error(API error: Connection refused)", "idle"},
         {QStringLiteral("Connection refused")},
         "error Fn released: unexpected pipeline failure mappedError=API error: Connection refused"},
        {"stream finalize fails",
         [](Harness& h) {
             h.useStreaming(Error::make(GenericError::transport, QStringLiteral("Deepgram closed the stream")));
         },
         {"recording(dictation)", "transcribing", "error(API error: Deepgram closed the stream)", "idle"},
         {QStringLiteral("Deepgram closed the stream")},
         "error Streaming transcription finalize failed durationMs=X error=Deepgram closed the stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.setUp(h);
        h.make();
        h.press();
        FakeCapture& capture = h.streamingCapture ? *h.streamingCapture : *h.capture;
        const QString file = capture.lastFile();
        h.release();

        EXPECT_EQ(h.recorder.states(), c.states);
        const auto entries = h.logStore->entries();
        ASSERT_EQ(entries.size(), c.failureEntries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_FALSE(entries[i].success);
            EXPECT_EQ(entries[i].text, c.failureEntries[i]);  // without the "API error: " prefix
        }
        const QString shown = c.states[c.states.size() - 2].mid(6).chopped(1);
        EXPECT_EQ(h.notifier->notes(), (Notes{{"Vocalith Error", shown}}));
        EXPECT_TRUE(h.inserter->texts().isEmpty());
        EXPECT_EQ(h.inserter->livePreparations->load(), 0);  // what the typer prepared is released unused
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_FALSE(capture.running());
        EXPECT_TRUE(h.coordinatorLog().contains(c.errorLine)) << h.coordinatorLog().join('\n').toStdString();
        if (h.streamingClient) {
            EXPECT_TRUE(h.streamingClient->events()->isCancelled());
        }
        h.expectThreading();
    }
}

// With a place to keep it, a failed transcription's recording is handed over instead of deleted
// and the notice says that it can be sent again.
TEST(DictationCoordinator, AFailedTranscriptionKeepsItsRecordingWhenAskedTo)
{
    // The notice reads as sentences whether or not the service's text ends with a full stop, and
    // when the service sent no text at all.
    const struct {
        QString description;
        int status;
        QString shownStart;
    } cases[] = {
        {QStringLiteral("OpenAI transcription failed (401): bad key"), 401,
         QStringLiteral("OpenAI transcription failed (401): bad key. ")},
        {QStringLiteral("OpenAI transcription failed (401): bad key."), 401,
         QStringLiteral("OpenAI transcription failed (401): bad key. ")},
        {QStringLiteral("OpenAI transcription failed (500): "), 500,
         QStringLiteral("OpenAI transcription failed (500). ")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description.toStdString());
        QTemporaryDir kept;
        Harness h;
        h.transcriber = std::make_shared<FakeTranscriber>(
            Error::make(OpenAITranscriptionError::httpError, c.description, c.status));
        QStringList handedOver;
        h.keepFailedRecording = [&](const QString& path) {
            handedOver << path;
            return QFile::rename(path, kept.filePath(QStringLiteral("kept.m4a")));
        };
        h.make();
        h.press();
        const QString file = h.capture->lastFile();
        h.release();

        EXPECT_EQ(handedOver, QStringList{file});
        EXPECT_TRUE(QFile::exists(kept.filePath(QStringLiteral("kept.m4a"))));
        const QString shown = QStringLiteral("API error: ") + c.shownStart +
                              QStringLiteral("The recording is kept: Retry Last Recording in the tray menu sends it "
                                             "again.");
        EXPECT_EQ(h.notifier->notes(), (Notes{{"Vocalith Error", shown}}));
        EXPECT_EQ(h.logStore->entries().size(), 1u);
        h.expectThreading();
    }
}

TEST(DictationCoordinator, FailedInsertionFallsBackToTheClipboard)
{
    Harness h;
    h.inserter->failure = Error::make(TextInsertionServiceError::accessibilityNotTrusted,
                                      QStringLiteral("Accessibility access is not granted."));
    h.make();
    h.press();
    const QString file = h.capture->lastFile();
    h.release();

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.clipboard->texts(), QStringList{"hello"});
    EXPECT_EQ(h.notifier->notes(),
              (Notes{{"Vocalith", "Could not insert into the active field. Transcript copied to clipboard."}}));
    EXPECT_EQ(h.recorder.events(), std::vector<DictationEvent>{DictationEvent::clipboardFallback(
                                       "Could not insert text. Copied to clipboard.")});
    ASSERT_EQ(h.logStore->entries().size(), 1u);
    EXPECT_TRUE(h.logStore->entries()[0].success);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(h.coordinatorLog().contains(
        "error Insertion failed. Falling back to clipboard chars=5 error=Accessibility access is not granted."));
    h.expectThreading();
}

// Typing that stopped part-way (a modifier held too long): the clipboard takes only what was not
// typed, so nothing is pasted twice.
TEST(DictationCoordinator, AnInsertionStoppedPartWayLeavesTheRestOnTheClipboard)
{
    Harness h;
    h.inserter->failure = Error::make(TextInsertionServiceError::accessibilityNotTrusted, QStringLiteral("held"));
    h.inserter->untyped = QStringLiteral("llo");
    h.make();
    h.press();
    h.release();

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello"});
    EXPECT_EQ(h.clipboard->texts(), QStringList{"llo"});
    EXPECT_EQ(h.notifier->notes(),
              (Notes{{"Vocalith", "Could not insert into the active field. Transcript copied to clipboard."}}));
}

// A back end that knows what the person can do (allow typing in the desktop's dialog) says so
// in the notice that reports the clipboard.
TEST(DictationCoordinator, TheFallbackNoticeCarriesTheRemedyOfTheFailure)
{
    Harness h;
    h.inserter->failure = Error::make(TextInsertionServiceError::accessibilityNotTrusted,
                                      QStringLiteral("Typing into other applications has not been allowed."));
    h.inserter->failure->remedy = QStringLiteral("To allow it, choose Allow Vocalith to type.");
    h.make();
    h.press();
    h.release();

    EXPECT_EQ(h.clipboard->texts(), QStringList{"hello"});
    EXPECT_EQ(h.notifier->notes(), (Notes{{"Vocalith", "Could not insert into the active field. Transcript copied to "
                                                       "clipboard. To allow it, choose Allow Vocalith to type."}}));
    h.expectThreading();
}

TEST(DictationCoordinator, CaptureStartsBeforePreparationAndAReleaseDuringItKeepsTheWords)
{
    Harness h;
    Gate selectionGate;
    h.selection->gate = &selectionGate;
    auto& coordinator = h.make();

    auto press = coordinator.handleFnPressed();  // waits in selection detection
    ASSERT_TRUE(waitUntil([&] { return selectionGate.waiting(); }));
    EXPECT_EQ(h.capture->starts(), 1);  // already recording while the selection is looked up
    EXPECT_TRUE(h.capture->running());
    h.release();
    EXPECT_TRUE(h.recorder.states().isEmpty());
    selectionGate.open();
    QCoro::waitFor(std::move(press));

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello"});
    EXPECT_FALSE(h.capture->running());
    EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
    ASSERT_EQ(h.logStore->entries().size(), 1u);
    EXPECT_TRUE(
        h.coordinatorLog().contains("info Fn released while the press was being prepared: ending the recording"));

    // Pressed again before preparation ended: the key is held, so the recording goes on.
    Gate secondGate;
    h.selection->gate = &secondGate;
    auto secondPress = coordinator.handleFnPressed();
    h.release();
    h.press();
    secondGate.open();
    QCoro::waitFor(std::move(secondPress));
    EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::recording));
    h.release();
    EXPECT_EQ(h.inserter->texts(), (QStringList{"hello", "hello"}));
}

TEST(DictationCoordinator, AShortPressReleasedDuringPreparationIsDroppedSilently)
{
    Harness h;
    h.minimumPressDuration = 1e9;
    Gate selectionGate;
    h.selection->gate = &selectionGate;
    auto& coordinator = h.make();

    auto press = coordinator.handleFnPressed();
    ASSERT_TRUE(waitUntil([&] { return selectionGate.waiting(); }));
    h.release();
    selectionGate.open();
    QCoro::waitFor(std::move(press));

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "idle"}));
    EXPECT_EQ(h.capture->stops(), 1);
    EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
    EXPECT_TRUE(h.transcriber->paths().isEmpty());
    EXPECT_TRUE(h.notifier->notes().empty());
    EXPECT_TRUE(h.logStore->entries().empty());
}

TEST(DictationCoordinator, EventsInBusyStatesAreIgnored)
{
    Harness h;
    Gate transcriptionGate;
    h.transcriber->gate = &transcriptionGate;
    auto& coordinator = h.make();

    h.release();  // idle: nothing to stop
    h.press();
    h.press();  // already recording
    EXPECT_EQ(h.capture->starts(), 1);
    EXPECT_EQ(h.recorder.states(), QStringList{"recording(dictation)"});

    auto release = coordinator.handleFnReleased();  // waits in transcription
    h.press();
    h.release();
    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing"}));
    EXPECT_EQ(h.capture->starts(), 1);
    EXPECT_EQ(h.capture->stops(), 1);

    transcriptionGate.open();
    QCoro::waitFor(std::move(release));
    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello"});
}

TEST(DictationCoordinator, DroppingTheCoordinatorStopsItsCaptureAndDeletesTheFile)
{
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "streaming" : "batch");
        Harness h;
        if (streaming) {
            h.useStreaming(QStringLiteral("unused"));
        }
        h.make();
        h.press();
        FakeCapture& capture = streaming ? *h.streamingCapture : *h.capture;
        const QString file = capture.lastFile();
        ASSERT_TRUE(capture.running());

        h.coordinator.reset();
        EXPECT_FALSE(capture.running());
        EXPECT_EQ(capture.stops(), 1);
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(h.recorder.states(), QStringList{"recording(dictation)"});
        EXPECT_TRUE(h.transcriber->paths().isEmpty());
        if (streaming) {
            EXPECT_TRUE(h.streamingClient->events()->isCancelled());
        }
    }

    // The owner may end the recording first; the coordinator then reports idle.
    {
        Harness h;
        auto& coordinator = h.make();
        h.press();
        QCoro::waitFor(coordinator.abandonRecording());
        EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "idle"}));
        EXPECT_FALSE(h.capture->running());
        EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
        h.coordinator.reset();
        EXPECT_EQ(h.capture->stops(), 1);
    }

    // Dropped while a press is still being prepared: the capture that already runs is stopped
    // and its file deleted; nothing is published.
    {
        Harness h;
        Gate selectionGate;
        h.selection->gate = &selectionGate;
        auto& coordinator = h.make();
        auto press = coordinator.handleFnPressed();
        ASSERT_TRUE(waitUntil([&] { return selectionGate.waiting(); }));
        h.coordinator.reset();
        selectionGate.open();
        QCoro::waitFor(std::move(press));
        EXPECT_EQ(h.capture->starts(), 1);
        EXPECT_FALSE(h.capture->running());
        EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
        EXPECT_TRUE(h.recorder.states().isEmpty());
    }

    // Abandoned by the owner (a provider switch) while a press is still being prepared: the
    // press never shows as recording, whose release would go to another coordinator.
    {
        Harness h;
        Gate selectionGate;
        h.selection->gate = &selectionGate;
        auto& coordinator = h.make();
        auto press = coordinator.handleFnPressed();
        ASSERT_TRUE(waitUntil([&] { return selectionGate.waiting(); }));
        QCoro::waitFor(coordinator.abandonRecording());
        selectionGate.open();
        QCoro::waitFor(std::move(press));
        EXPECT_FALSE(h.recorder.states().contains(QStringLiteral("recording(dictation)")))
            << h.recorder.states().join(' ').toStdString();
        EXPECT_EQ(coordinator.currentState(), DictationState::idle());
        EXPECT_FALSE(h.capture->running());
        EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
        // The coordinator is idle again and takes the next press.
        h.selection->gate = nullptr;
        h.press();
        EXPECT_TRUE(h.capture->running());
    }
}

// Quit or a signal: a running capture is stopped and its file deleted before endForExit
// returns, so is the file of an upload still waiting, and an upload the exit then cuts short is
// nobody's failure: nothing is logged as one, nobody is told.
TEST(DictationCoordinator, AnExitEndsTheRecordingAndReportsNothingItCutShort)
{
    {
        Harness h;
        auto& coordinator = h.make();
        h.press();
        ASSERT_TRUE(h.capture->running());
        coordinator.endForExit();
        EXPECT_FALSE(h.capture->running());
        EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
        h.press();
        EXPECT_EQ(h.capture->starts(), 1) << "no new session after the exit began";
    }
    {
        Harness h;
        Gate transcriptionGate;
        h.transcriber = std::make_shared<FakeTranscriber>(
            Error::make(GenericError::transport, QStringLiteral("The request was cancelled.")));
        h.transcriber->gate = &transcriptionGate;
        auto& coordinator = h.make();
        h.press();
        auto release = coordinator.handleFnReleased();
        ASSERT_TRUE(waitUntil([&] { return transcriptionGate.waiting(); }));
        coordinator.endForExit();
        // Gone already: the process may end before the request ever comes back.
        EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
        transcriptionGate.open();
        QCoro::waitFor(std::move(release));
        EXPECT_TRUE(h.logStore->entries().empty());
        EXPECT_TRUE(h.notifier->notes().empty());
        EXPECT_FALSE(h.recorder.states().join(' ').contains(QStringLiteral("error")))
            << h.recorder.states().join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(h.capture->lastFile()));
    }
}

TEST(DictationCoordinator, StreamingSessionForwardsLiveTextAndTypesTheFinalTranscript)
{
    Harness h;
    h.useStreaming(QStringLiteral("hello world"));
    h.liveTranscript = true;
    h.make();
    h.press();
    ASSERT_EQ(h.streamingClient->chunks(), h.streamingCapture->pcmChunkStream());
    const QString file = h.streamingCapture->lastFile();

    auto events = h.streamingClient->events();
    events->push(StreamingTranscriptEvent::partial(QStringLiteral("hel")));
    events->push(StreamingTranscriptEvent::final_(QStringLiteral("hello world")));
    events->push(StreamingTranscriptEvent::partial(QStringLiteral("how a")));
    // What the HUD shows: the final segments so far, then the partial one after them.
    ASSERT_TRUE(waitUntil([&] { return h.recorder.transcripts().size() == 3; }));
    EXPECT_EQ(h.recorder.transcripts(), (QStringList{"hel", "hello world", "hello world how a"}));
    h.release();

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.streamingClient->finalizes(), 1);
    EXPECT_TRUE(h.transcriber->paths().isEmpty());
    EXPECT_EQ(h.capture->starts(), 0);
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello world"});
    ASSERT_EQ(h.logStore->entries().size(), 1u);
    EXPECT_EQ(h.logStore->entries()[0].text, QStringLiteral("hello world"));
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(events->isCancelled());
    EXPECT_EQ(h.coordinatorLog(), (QStringList{
                                      "info Selection detection: no selected text, using dictation mode",
                                      "info Fn pressed: started streaming recording session mode=dictation",
                                      "info Fn released: stopped streaming recording session=dictation",
                                      "info Streaming transcription finalized durationMs=X",
                                      "info Streaming transcription complete transcriptChars=11",
                                  }));
    EXPECT_EQ(h.recorder.callbacksOffMainThread(), 0);
    EXPECT_EQ(h.streamingCapture->callsOnMainThread.load(), 0);
    EXPECT_EQ(h.streamingClient->callsOnMainThread.load(), 0);
}

TEST(DictationCoordinator, StreamsOnlyWithBothTheStreamingCaptureAndClient)
{
    for (const bool withCapture : {true, false}) {
        Harness h;
        h.useStreaming(QStringLiteral("unused"));
        if (withCapture) {
            h.streamingClient.reset();
        } else {
            h.streamingCapture.reset();
        }
        h.make();
        h.press();
        h.release();
        EXPECT_EQ(h.capture->starts(), 1) << withCapture;
        EXPECT_EQ(h.transcriber->paths().size(), 1) << withCapture;
        EXPECT_EQ(h.inserter->texts(), QStringList{"hello"}) << withCapture;
    }
}

TEST(DictationCoordinator, UnwritableTranscriptionLogDoesNotDisturbTheSession)
{
    Harness h;
    const QString blocker = h.dir.filePath(QStringLiteral("state"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // a file where the log folder should be
    file.close();
    h.logStoreInUse =
        std::make_shared<FileTranscriptionLogStore>(blocker + QStringLiteral("/Vocalith/transcription.log"));
    h.make();
    h.press();
    h.release();

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello"});
    const QStringList storeLog = h.logs.lines(QStringLiteral("TranscriptionLogStore"));
    ASSERT_EQ(storeLog.size(), 1);
    EXPECT_TRUE(storeLog[0].startsWith("error Failed to persist transcription log error="))
        << storeLog[0].toStdString();
}

// Every dictation that reached the service leaves one timing record, its marks in the order
// they happen; a press too short to transcribe leaves none.
TEST(DictationCoordinator, EachDictationLeavesItsTimingRecord)
{
    using Mark = DictationTiming::Mark;
    for (const bool streaming : {false, true}) {
        SCOPED_TRACE(streaming ? "deepgram" : "openai");
        Harness h;
        if (streaming) {
            h.useStreaming(QStringLiteral("hello world"));
        }
        h.latencyRecords = std::make_shared<LatencyRecordFile>(h.dir.filePath(QStringLiteral("latency.log")));
        h.make();
        h.press();
        h.release();
        h.press();
        h.release();
        const std::vector<DictationTiming> records = h.latencyRecords->read();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].provider, streaming ? QStringLiteral("deepgram") : QStringLiteral("openai"));
        const Mark order[] = {Mark::keyPress,       Mark::captureRunning, Mark::keyRelease,        Mark::captureStopped,
                              Mark::answerReceived, Mark::typingStarted,  Mark::lastCharacterTyped};
        for (size_t i = 1; i < std::size(order); ++i) {
            const std::optional<double> step = records[1].between(order[i - 1], order[i]);
            ASSERT_TRUE(step) << i;
            EXPECT_GE(*step, 0) << i;
        }

        h.coordinator.reset();
        h.minimumPressDuration = 1e9;
        h.make();
        h.press();
        h.release();
        EXPECT_EQ(h.latencyRecords->read().size(), 2u);
    }
}
