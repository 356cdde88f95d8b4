// The dictation coordinator with its services doubled, when something goes wrong: a failed
// release or transcription (and the recording kept for a later attempt), typing that fails and
// falls back to the clipboard, a transcription log that cannot be written, and the coordinator
// dropped or ended for exit in the middle of a dictation.

#include "CoordinatorTestHarness.h"
#include "core/DictationCoordinator.h"
#include "core/DictationError.h"
#include "core/FileTranscriptionLogStore.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vocalith;
using namespace vocalith::test;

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

// A field whose selection cannot be read may have one: typing would replace it with the
// dictation, so the text goes to the clipboard, untyped, with the reason and what to do.
TEST(DictationCoordinator, ASelectionThatCannotBeReadIsNeverTypedOver)
{
    Harness h;
    h.selection->unreadable = QStringLiteral("Restart chromium.");
    h.make();
    h.press();
    h.release();

    EXPECT_EQ(h.recorder.states(), (QStringList{"recording(dictation)", "transcribing", "inserting", "idle"}));
    EXPECT_TRUE(h.inserter->texts().isEmpty());
    EXPECT_EQ(h.clipboard->texts(), QStringList{"hello"});
    EXPECT_EQ(h.notifier->notes(), (Notes{{"Vocalith", "Could not insert into the active field. Transcript copied to "
                                                       "clipboard. Restart chromium."}}));
    EXPECT_TRUE(h.coordinatorLog().contains(
        "info Selection detection: a selection may be there and cannot be read, the text goes to the clipboard"));

    // The next dictation, into a field that can be read, is typed.
    h.selection->unreadable.clear();
    h.press();
    h.release();
    EXPECT_EQ(h.inserter->texts(), QStringList{"hello"});
    h.expectThreading();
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
