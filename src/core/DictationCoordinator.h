#pragma once

#include "core/AppConfig.h"
#include "core/CaptureInterfaces.h"
#include "core/DesktopInterfaces.h"
#include "core/DictationState.h"
#include "core/DictationTiming.h"
#include "core/SpeechInterfaces.h"
#include "core/TranscriptionLogPersisting.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace vocalith {

// The dictation state machine: turns a push-to-talk press and release into a recording, a
// transcript (or an edit of the selected text) and typed text.
//
// Threads: the state machine runs on a thread of its own, one step at a time; it yields only
// at its awaits, where another press or release may run up to its own first await. The two
// handlers may be awaited from any thread with a Qt event loop and resume their caller there.
// Services are called on the coordinator's thread (asynchronous ones resume it there, as every
// service promises). The callbacks are started on the application's main thread and must finish
// there; the coordinator waits for each before it goes on, except that it hands on the request
// while `transcribing` is shown and types while `inserting` is, so a busy main thread never
// delays the text.
//
// Dropping the coordinator while its capture runs stops the capture and deletes the recording.
// A session already past the recording (transcribing, editing, typing) is finished even when
// the coordinator is dropped meanwhile, so the user's text is still delivered.
class DictationCoordinator : public QObject {
public:
    using StateCallback = std::function<QCoro::Task<void>(DictationState)>;
    using EventCallback = std::function<QCoro::Task<void>(DictationEvent)>;
    using TranscriptCallback = std::function<QCoro::Task<void>(QString)>;

    // Everything the coordinator is built from. The services up to `notifier` are required; the
    // session streams when both `streamingAudioCapture` and `streamingClient` are present and
    // otherwise records with `audioCapture` and transcribes the finished file.
    struct Parameters {
        std::shared_ptr<AudioCapturing> audioCapture;
        std::shared_ptr<Transcribing> transcriptionClient;
        std::shared_ptr<TranscriptionLogPersisting> transcriptionLogStore;
        std::shared_ptr<TextEditing> textEditor;
        std::shared_ptr<TextInserting> textInserter;
        std::shared_ptr<ClipboardWriting> clipboard;
        std::shared_ptr<SelectionDetecting> selectionDetector;
        std::shared_ptr<PermissionProviding> permissionService;
        std::shared_ptr<Notifying> notifier;
        AppConfig config;
        double minimumPressDuration = 0.15;            // seconds
        quint64 errorDisplayDuration = 1'200'000'000;  // nanoseconds
        StateCallback stateDidChange;
        EventCallback eventDidOccur;
        std::shared_ptr<StreamingAudioCapturing> streamingAudioCapture;
        std::shared_ptr<StreamingTranscribing> streamingClient;
        // The live transcript while streaming: the final segments so far and the partial one
        // after them. Left empty, the live results are not handed on.
        TranscriptCallback transcriptDidUpdate;
        // Where each dictation's timing goes (`doctor --latency` reads it); none keeps only the
        // debug line.
        std::shared_ptr<LatencyRecordFile> latencyRecords;
        // Takes the recording of a failed transcription so that it can be sent again; true when
        // it did (the file is no longer the coordinator's to delete). None: it is deleted.
        std::function<bool(const QString& recordingPath)> keepFailedRecording;
    };

    explicit DictationCoordinator(Parameters parameters);
    ~DictationCoordinator() override;

    DictationCoordinator(const DictationCoordinator&) = delete;
    DictationCoordinator& operator=(const DictationCoordinator&) = delete;

    // Safe to call from any thread.
    DictationState currentState() const;

    // Both return when the whole reaction is over, including the time an error is shown.
    QCoro::Task<void> handleFnPressed();
    QCoro::Task<void> handleFnReleased();

    // Stops a running capture, deletes its file and returns to idle; a session past the
    // recording is left to finish. For the owner to call before it drops the coordinator.
    QCoro::Task<void> abandonRecording();

    // The application is exiting: on the coordinator's thread and before this returns, a
    // running capture is stopped and its file deleted, and the coordinator takes no new session
    // and publishes, notifies and logs no failure of what the exit cuts short.
    void endForExit();

private:
    class Engine;
    std::shared_ptr<Engine> m_engine;
};

}  // namespace vocalith
