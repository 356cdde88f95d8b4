// The dictation coordinator with its services doubled: a dictation from the press to the typed
// text (batch and streaming), a spoken edit, the checks a press makes, presses too short or made
// while it is busy, and the timing record each dictation leaves. What it does when a part fails
// or it is ended mid-dictation is in DictationCoordinatorFailureTest.cpp.

#include "core/DictationCoordinator.h"
#include "CoordinatorDoubles.h"
#include "CoordinatorTestHarness.h"
#include "core/DictationError.h"

#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vocalith;
using namespace vocalith::test;

namespace {

// Gives the failing edit below an error type of its own. Error::make finds its name and category
// through the ErrorDomainOf specialisation that follows.
enum class OpenAIEditError { httpError };

}  // namespace

// Has to stand outside the unnamed namespace, since a template is specialised in a namespace that
// encloses it, and before the first Error::make that uses the enum.
template <> struct vocalith::ErrorDomainOf<OpenAIEditError> {
    static constexpr const char* name = "OpenAIEditError";
    static constexpr ErrorCategory category = ErrorCategory::speech;
};

// Follows one batch dictation from press to idle, checking what each service received and then
// what is left behind.
TEST(DictationCoordinator, BatchDictationTypesTheTranscriptLogsItAndDeletesTheRecording)
{
    Harness h;
    auto& coordinator = h.make();
    EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::idle));

    h.press();
    EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::recording));
    const QString file = h.capture->lastFile();
    // Stops the test if there is no file. Otherwise the check at the end that the file is gone
    // would pass without anything having been deleted.
    ASSERT_TRUE(QFile::exists(file));
    h.release();

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.transcriber->paths(), QStringList{file});
    // The recording was still on disk when the transcriber was called, so its deletion has to come
    // after the upload and not straight after the capture stops.
    EXPECT_EQ(h.transcriber->fileExisted(), std::vector<bool>{true});
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello"});
    // The typer got ready while the service answered, and typed with what it prepared.
    EXPECT_EQ(h.inserter->insertsPrepared, std::vector<bool>{true});
    // The count of live preparations is back to zero, so the one used for typing was released
    // afterwards.
    EXPECT_EQ(h.inserter->livePreparations->load(), 0);
    const auto entries = h.logStore->entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].success);
    EXPECT_EQ(entries[0].text, QStringLiteral("hello"));
    EXPECT_GE(entries[0].durationMs, 0.0);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(h.notifier->notes().empty());
    EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::idle));
    // The whole log is compared, so an extra line fails the test too. X stands in place of the
    // measured time, and the transcript appears only as its length, 5 for "hello".
    EXPECT_EQ(h.coordinatorLog(), (QStringList{
                                      "info Selection detection: no selected text, using dictation mode",
                                      "info Fn pressed: started recording session mode=dictation",
                                      "info Fn released: stopped recording session=dictation",
                                      "info Transcription call succeeded durationMs=X",
                                      "info Transcription complete transcriptChars=5",
                                  }));
    h.expectThreading();
}

// Selected text turns the press into an edit session: the transcript becomes an instruction, the
// editor receives the selection and that instruction, and its answer is typed. If the edit fails,
// the original selection is typed instead, and the session still ends in idle without a notice.
TEST(DictationCoordinator, EditSessionTypesTheEditOrPutsTheSelectionBack)
{
    struct Case {
        const char* name;
        // Holds either the edited text or the error the editor answers with, so both rows run
        // through the same steps.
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
        // Characters are counted, not UTF-16 units: "hello wrld" is 10, the space makes 11 and the
        // emoji 12, although QString::size() would give 13 because the emoji takes two units. The
        // instruction "fix the typo" also has 12.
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
        // Far longer than any press the test makes, so the release is bound to count as too short.
        h.minimumPressDuration = 1e9;
        h.make();
        h.press();
        FakeCapture& capture = streaming ? *h.streamingCapture : *h.capture;
        // The path is noted before the release, so the check below concerns the file of this very
        // press.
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
            // The live connection was opened at the press, so dropping the session has to cancel
            // its event stream. Asking for a final transcript would be wasted work on a recording
            // that is thrown away.
            EXPECT_EQ(h.streamingClient->finalizes(), 0);
            EXPECT_TRUE(h.streamingClient->events()->isCancelled());
        }
        // This has to be the last line, so no transcription was logged after the stop. Only its
        // start is compared, which suits both the batch and the streaming run.
        EXPECT_TRUE(h.coordinatorLog().last().startsWith("info Fn released: stopped"));
    }
}

TEST(DictationCoordinator, PressChecksTheActiveProvidersKeyAndThePermissions)
{
    // Shown in the error state whichever provider is active. The notice uses a different wording,
    // "is not configured.", so the two texts are compared separately.
    const QString missingKey = QStringLiteral("OPENAI_API_KEY is missing.");
    struct Case {
        const char* name;
        std::function<void(Harness&)> setUp;
        QStringList states;
        // The permission prompts made during the press. Permissions that are already granted cause
        // none.
        QStringList requests;
        Notes notes;
        // Shows how far a press got. It is 0 when the key check ends it before the capture, and 1
        // when the capture was already running as a permission was refused. It is 2 when the start
        // itself fails, because the press makes a second attempt before it gives up.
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
             // A key for the other provider does not help: with OpenAI active, a stored Deepgram
             // key still leaves the press without a usable one.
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
             // A permission that is already denied is still requested once, as the expected
             // request shows. It is the negative answer that then fails the press.
             h.permissions->current.microphone = PermissionState::denied;
             h.permissions->microphoneAnswer = false;
         },
         {"error(Permission denied: Microphone access is required.)", "idle"},
         {"microphone"},
         {{"Vocalith Error", "Permission denied: Microphone access is required."}},
         1},
        {"accessibility not trusted",
         [](Harness& h) {
             // The capture has already started when this is refused, so the failure also has to
             // stop it and delete its file.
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
        // Applied before make(), so the coordinator is built with the provider and keys of the
        // case.
        c.setUp(h);
        auto& coordinator = h.make();
        h.press();
        EXPECT_EQ(h.recorder.states(), c.states);
        EXPECT_EQ(h.permissions->requests(), c.requests);
        EXPECT_EQ(h.notifier->notes(), c.notes);
        EXPECT_EQ(h.capture->starts(), c.captureStarts);
        // A press that succeeds leaves one state, recording. Two states mean an error followed by
        // idle, so these checks apply to the failed rows.
        if (c.states.size() > 1) {
            // Nothing is left running or on disk (the capture starts before the checks), and the
            // next press is taken once the state is idle again.
            EXPECT_FALSE(h.capture->running());
            // With no start there is no recording to look for, as in the missing-key rows.
            EXPECT_TRUE(h.capture->starts() == 0 || !QFile::exists(h.capture->lastFile()));
            EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::idle));
            // Removes the causes of failure set up by the rows, so that the second press shows
            // whether the coordinator has recovered.
            h.capture->startError.reset();
            h.openAIKey = QStringLiteral("sk");
            h.permissions->current =
                PermissionSnapshot{PermissionState::granted, PermissionState::granted, PermissionState::granted};
            h.press();
            // The missing-key rows may end either way. With Deepgram active, the OpenAI key
            // restored above is not the one the press checks, so that row can still fail.
            EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::recording) ||
                        c.states.first() == "error(" + missingKey + ")");
        }
    }
}

TEST(DictationCoordinator, CaptureStartsBeforePreparationAndAReleaseDuringItKeepsTheWords)
{
    Harness h;
    Gate selectionGate;
    // Holds the selection lookup until the gate is opened, which freezes the press in the middle
    // of its preparation.
    h.selection->gate = &selectionGate;
    auto& coordinator = h.make();

    // The task is kept and not waited for here, because it cannot finish while the gate is closed.
    auto press = coordinator.handleFnPressed();  // waits in selection detection
    ASSERT_TRUE(waitUntil([&] { return selectionGate.waiting(); }));
    EXPECT_EQ(h.capture->starts(), 1);  // already recording while the selection is looked up
    EXPECT_TRUE(h.capture->running());
    // No session has been published yet, so this release cannot end one. It is remembered until
    // the press has finished preparing, and no state appears before then.
    h.release();
    EXPECT_TRUE(h.recorder.states().isEmpty());
    selectionGate.open();
    // Waiting for the press now covers the entire dictation: once prepared, it finds that the key
    // is already up, ends the recording itself and goes on to transcribe and type.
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
    // A fresh gate is needed because the first one is already open and would no longer hold the
    // lookup.
    h.selection->gate = &secondGate;
    auto secondPress = coordinator.handleFnPressed();
    h.release();
    // Takes back the release just before it. Without this press the session would end by itself
    // after preparation, as in the first half.
    h.press();
    secondGate.open();
    QCoro::waitFor(std::move(secondPress));
    EXPECT_TRUE(coordinator.currentState().is(DictationState::Kind::recording));
    // The pending release is gone, so an ordinary one is needed to end the session and type the
    // second "hello".
    h.release();
    EXPECT_EQ(h.inserter->texts(), (QStringList{"hello", "hello"}));
}

TEST(DictationCoordinator, AShortPressReleasedDuringPreparationIsDroppedSilently)
{
    Harness h;
    // Even with the wait in preparation, the press stays below this minimum.
    h.minimumPressDuration = 1e9;
    Gate selectionGate;
    h.selection->gate = &selectionGate;
    auto& coordinator = h.make();

    auto press = coordinator.handleFnPressed();
    ASSERT_TRUE(waitUntil([&] { return selectionGate.waiting(); }));
    h.release();
    selectionGate.open();
    QCoro::waitFor(std::move(press));

    // Recording is still published once preparation ends, although the key is already up. Idle
    // follows directly, with no transcribing state in between.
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
    // Keeps the session in transcribing for as long as the test needs to send further key events.
    h.transcriber->gate = &transcriptionGate;
    auto& coordinator = h.make();

    h.release();  // idle: nothing to stop
    h.press();
    h.press();  // already recording
    EXPECT_EQ(h.capture->starts(), 1);
    EXPECT_EQ(h.recorder.states(), QStringList{"recording(dictation)"});

    auto release = coordinator.handleFnReleased();  // waits in transcription
    // Neither event may start or stop a capture while the transcript is awaited. They are not
    // queued either: after the gate opens, the states run on to idle with no second recording.
    h.press();
    h.release();
    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing"}));
    EXPECT_EQ(h.capture->starts(), 1);
    EXPECT_EQ(h.capture->stops(), 1);

    transcriptionGate.open();
    // The release task covers transcription and typing, so the final states can be read without
    // further waiting once it is done.
    QCoro::waitFor(std::move(release));
    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello"});
}

TEST(DictationCoordinator, StreamingSessionForwardsLiveTextAndTypesTheFinalTranscript)
{
    Harness h;
    h.useStreaming(QStringLiteral("hello world"));
    // The live texts checked below are expected with this switched on.
    h.liveTranscript = true;
    h.make();
    h.press();
    // The client must receive the capture's own chunk stream, since that is how the audio reaches
    // the service while the key is held.
    ASSERT_EQ(h.streamingClient->chunks(), h.streamingCapture->pcmChunkStream());
    const QString file = h.streamingCapture->lastFile();

    auto events = h.streamingClient->events();
    // The partial "hel" is replaced by the final "hello world", not added to it. The next partial,
    // "how a", belongs to a new segment and is shown after the finished one, giving "hello world
    // how a".
    events->push(StreamingTranscriptEvent::partial(QStringLiteral("hel")));
    events->push(StreamingTranscriptEvent::final_(QStringLiteral("hello world")));
    events->push(StreamingTranscriptEvent::partial(QStringLiteral("how a")));
    // What the HUD shows: the final segments so far, then the partial one after them.
    ASSERT_TRUE(waitUntil([&] { return h.recorder.transcripts().size() == 3; }));
    // Events are delivered asynchronously, which is why the test first waits for all three texts
    // before comparing them.
    EXPECT_EQ(h.recorder.transcripts(), (QStringList{"hel", "hello world", "hello world how a"}));
    h.release();

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    // The typed text is the answer to this one finalize call, not the live text, so the unfinished
    // "how a" is left out. The batch transcriber and the batch capture stay unused.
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
    // The counters pin the threading rule: callbacks to the recorder arrive on the main thread,
    // while calls to the streaming capture and client are kept off it.
    EXPECT_EQ(h.recorder.callbacksOffMainThread(), 0);
    EXPECT_EQ(h.streamingCapture->callsOnMainThread.load(), 0);
    EXPECT_EQ(h.streamingClient->callsOnMainThread.load(), 0);
}

TEST(DictationCoordinator, StreamsOnlyWithBothTheStreamingCaptureAndClient)
{
    // Each round removes one of the two streaming parts. Having just one is not enough, so the
    // session falls back to batch and types the batch transcriber's "hello" instead of the
    // streaming client's "unused".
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
        // Both coordinators built in a round write to this same file, so its count carries over to
        // the short press at the end.
        h.latencyRecords = std::make_shared<LatencyRecordFile>(h.dir.filePath(QStringLiteral("latency.log")));
        h.make();
        h.press();
        h.release();
        // A second dictation shows that records are added and not overwritten. Its marks are the
        // ones checked below.
        h.press();
        h.release();
        const std::vector<DictationTiming> records = h.latencyRecords->read();
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].provider, streaming ? QStringLiteral("deepgram") : QStringLiteral("openai"));
        // The same sequence holds for batch and streaming, so neither path may leave a mark out.
        const Mark order[] = {Mark::keyPress,       Mark::captureRunning, Mark::keyRelease,        Mark::captureStopped,
                              Mark::answerReceived, Mark::typingStarted,  Mark::lastCharacterTyped};
        for (size_t i = 1; i < std::size(order); ++i) {
            // The result is empty if either mark is missing, so it has to be asserted before it is
            // read. Zero is accepted because neighbouring marks may fall on the same instant.
            const std::optional<double> step = records[1].between(order[i - 1], order[i]);
            ASSERT_TRUE(step) << i;
            EXPECT_GE(*step, 0) << i;
        }

        // The coordinator is rebuilt so that it takes the new minimum. The press is then too
        // short, and the count must stay at the two records from before.
        h.coordinator.reset();
        h.minimumPressDuration = 1e9;
        h.make();
        h.press();
        h.release();
        EXPECT_EQ(h.latencyRecords->read().size(), 2u);
    }
}
