#include "core/DictationCoordinator.h"

#include "core/CoordinatorTasks.h"
#include "core/DictationError.h"
#include "core/DictationNotices.h"
#include "core/RecordingSession.h"
#include "core/SystemLog.h"
#include "core/Text.h"
#include "core/ThreadHop.h"
#include "core/WorkerThread.h"

#include <QElapsedTimer>
#include <QFile>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>

namespace vocalith {

using coordinator::awaitOnMainThread;
using coordinator::drainStreamingEvents;
using coordinator::prepareTyping;
using namespace dictation_notices;

namespace {

using TranscriptEvents = AsyncStream<StreamingTranscriptEvent>::Pointer;

double elapsedMs(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

void deleteRecording(const QString& path)
{
    if (!path.isEmpty()) {
        QFile::remove(path);  // a file that is already gone is fine
    }
}

// A note for every coroutine here: g++ 12 destroys twice a temporary aggregate or lambda that is
// built inside a co_await expression, so such values are first given a name.

}  // namespace

// The state machine proper. It lives as long as the coordinator or any operation still in
// flight holds it, and it is touched only on its own thread.
class DictationCoordinator::Engine {
public:
    explicit Engine(Parameters parameters)
        : m_p(std::move(parameters)), m_log(QStringLiteral("DictationCoordinator")),
          m_worker(std::make_shared<WorkerThread>(QStringLiteral("DictationCoordinator")))
    {
        if (isStreaming()) {
            m_streamWorker = std::make_shared<WorkerThread>(QStringLiteral("DictationStreamEvents"));
        }
    }

    ~Engine() { cancelStreamingActivity(); }

    HopContext* home() const { return m_worker->context(); }
    bool isCurrentThread() const { return m_worker->isCurrent(); }

    DictationState stateSnapshot() const
    {
        std::lock_guard lock(m_stateMutex);
        return m_stateCopy;
    }

    QCoro::Task<void> fnPressed(qint64 pressedAt);
    QCoro::Task<void> fnReleased(bool discardRecording, qint64 releasedAt);
    QCoro::Task<void> abandonRecording();
    void drop();
    // The application is quitting: as drop(), and the recording a request may still be reading
    // is deleted now (an open file stays readable), since the request will not get to it.
    void dropForExit();

private:
    bool isStreaming() const { return m_p.streamingAudioCapture && m_p.streamingClient; }

    // Continues on the coordinator's thread after an await that may have ended elsewhere.
    ResumeOnAwaiter backHome() const { return resumeOn(home()); }

    void setState(DictationState state);
    QCoro::Task<void> publish(DictationState state);
    QCoro::Task<Result<void>> ensureReadyToRecord();
    QCoro::Task<RecordingSessionContext> resolvedSessionContext();
    Result<void> startCapture(bool streaming);
    QCoro::Task<Result<QString>> obtainTranscript(bool streaming, double& durationMs);
    QCoro::Task<QString> resolveInsertionText(QString transcript, RecordingSessionContext session);
    // `notTyped`, when set, says why the text goes to the clipboard without being typed.
    QCoro::Task<void> insertOrFallback(QString text, std::unique_ptr<TypingPreparation> prepared,
                                       const QString& notTyped = {});
    QCoro::Task<void> pressFailed(Error error);
    QCoro::Task<void> releaseFailed(Error error);
    QCoro::Task<void> transitionToError(Error error);
    void recordTiming();
    void cleanupRecordingURL();
    void launchStreamingActivity(TranscriptEvents events);
    void cancelStreamingActivity();
    void stopEventDrain();
    // Stops a running capture and deletes its file; none when no capture runs.
    std::optional<Result<QString>> discardCapture();
    bool abandonCapture();

    struct StreamingActivity {
        std::shared_ptr<std::atomic<bool>> cancelled;
        TranscriptEvents events;
    };

    const Parameters m_p;
    const SystemLog m_log;
    const std::shared_ptr<WorkerThread> m_worker;
    std::shared_ptr<WorkerThread> m_streamWorker;

    DictationState m_state;
    mutable std::mutex m_stateMutex;
    DictationState m_stateCopy;  // what currentState() reads from other threads
    std::optional<QString> m_recordingURL;
    RecordingSessionContext m_sessionContext;
    std::optional<StreamingActivity> m_streamingEventTask;

    bool m_preparingPress = false;           // readiness checks or selection detection running
    bool m_releasedWhilePreparing = false;   // the key went up before the recording was shown
    bool m_abandonedWhilePreparing = false;  // the owner ended the press before it was ready
    qint64 m_releasedWhilePreparingAt = 0;
    bool m_captureRunning = false;
    bool m_dropped = false;  // the owner let go: no new session, no more callbacks
    quint64 m_sessionSerial = 0;
    QElapsedTimer m_pressClock;  // monotonic, so a clock change cannot lengthen or cut a press
    DictationTiming m_timing;    // the current dictation's marks
};

void DictationCoordinator::Engine::setState(DictationState state)
{
    m_state = state;
    std::lock_guard lock(m_stateMutex);
    m_stateCopy = std::move(state);
}

QCoro::Task<void> DictationCoordinator::Engine::publish(DictationState state)
{
    setState(state);
    if (m_p.stateDidChange && !m_dropped) {
        std::function<QCoro::Task<void>()> invoke = [callback = m_p.stateDidChange, state] { return callback(state); };
        co_await awaitOnMainThread(std::move(invoke), home());
    }
}

QCoro::Task<void> DictationCoordinator::Engine::fnPressed(qint64 pressedAt)
{
    if (m_dropped || !m_state.is(DictationState::Kind::idle)) {
        co_return;
    }
    if (m_preparingPress) {
        // The key went down again before the previous press was ready: it is held now.
        m_releasedWhilePreparing = false;
        co_return;
    }
    if (!m_p.config.hasActiveProviderKey()) {
        co_await pressFailed(makeDictationError(DictationError::missingAPIKey));
        co_return;
    }
    m_preparingPress = true;
    m_releasedWhilePreparing = false;
    m_abandonedWhilePreparing = false;
    m_timing = DictationTiming{};
    m_timing.provider = isStreaming() ? QStringLiteral("deepgram") : QStringLiteral("openai");
    m_timing.set(DictationTiming::Mark::keyPress, pressedAt);

    // The capture starts before the checks and the selection detection, which can take longer
    // than a short utterance on a busy machine: the first words must already be recorded. The
    // press is timed from the capture's start.
    const bool streaming = isStreaming();
    Result<void> started = startCapture(streaming);
    m_captureRunning = started.ok();
    m_pressClock.start();
    m_timing.mark(DictationTiming::Mark::captureRunning);

    const Result<void> ready = co_await ensureReadyToRecord();
    if (!ready) {
        m_preparingPress = false;
        discardCapture();
        co_await pressFailed(ready.error());
        co_return;
    }
    if (!started) {
        // Asking for the microphone may have made one available.
        started = startCapture(streaming);
        m_captureRunning = started.ok();
        m_pressClock.start();
        m_timing.mark(DictationTiming::Mark::captureRunning);
        if (!started) {
            m_preparingPress = false;
            co_await pressFailed(started.error());
            co_return;
        }
    }
    m_sessionContext = co_await resolvedSessionContext();
    m_preparingPress = false;
    // Abandoned meanwhile (the provider was switched): the press never shows as recording,
    // since its release goes to the coordinator that replaces this one.
    if (m_dropped || std::exchange(m_abandonedWhilePreparing, false)) {
        discardCapture();
        m_sessionContext = RecordingSessionContext::dictation();
        co_return;
    }

    const quint64 session = ++m_sessionSerial;
    const bool releasedEarly = std::exchange(m_releasedWhilePreparing, false);
    const RecordingSessionMode mode = m_sessionContext.mode();
    const DictationState recording = DictationState::recording(QDateTime::currentDateTimeUtc(), mode);
    co_await publish(recording);
    if (streaming) {
        m_log.info(u"Fn pressed: started streaming recording session mode=%1", {pub(toString(mode))});
    } else {
        m_log.info(u"Fn pressed: started recording session mode=%1", {pub(toString(mode))});
    }

    // The key went up while the press was being prepared: the person has spoken, so the
    // recording ends as a release would have ended it (a press too short is still dropped).
    if (releasedEarly && session == m_sessionSerial && m_captureRunning) {
        m_log.info(u"Fn released while the press was being prepared: ending the recording");
        co_await fnReleased(false, m_releasedWhilePreparingAt);
    }
}

QCoro::Task<Result<void>> DictationCoordinator::Engine::ensureReadyToRecord()
{
    PermissionProviding& permissions = *m_p.permissionService;
    const PermissionSnapshot snapshot = permissions.snapshot();
    if (snapshot.microphone != PermissionState::granted) {
        const bool granted = co_await permissions.requestMicrophoneAccess();
        co_await backHome();
        if (!granted) {
            co_return makeDictationError(DictationError::permissionDenied, inLanguage(microphoneRequired));
        }
    }
    if (snapshot.accessibility != PermissionState::granted && !permissions.requestAccessibilityAccess()) {
        co_return makeDictationError(DictationError::permissionDenied, inLanguage(accessibilityRequired));
    }
    if (snapshot.inputMonitoring != PermissionState::granted && !permissions.requestInputMonitoringAccess()) {
        co_return makeDictationError(DictationError::permissionDenied, inLanguage(inputMonitoringRequired));
    }
    co_return Result<void>{};
}

QCoro::Task<RecordingSessionContext> DictationCoordinator::Engine::resolvedSessionContext()
{
    const SelectionDetection detected = co_await m_p.selectionDetector->detectSelection();
    co_await backHome();
    const std::optional<QString>& selection = detected.text;
    if (selection && !selection->isEmpty()) {
        m_log.info(u"Selection detection: selectedChars=%1, using edit mode", {pub(characterCount(*selection))});
        co_return RecordingSessionContext::editCommand(*selection);
    }
    if (!detected.unreadable.isEmpty()) {
        m_log.info(u"Selection detection: a selection may be there and cannot be read, the text goes to the clipboard");
        co_return RecordingSessionContext::overUnreadableSelection(detected.unreadable);
    }
    m_log.info(u"Selection detection: no selected text, using dictation mode");
    co_return RecordingSessionContext::dictation();
}

Result<void> DictationCoordinator::Engine::startCapture(bool streaming)
{
    if (!streaming) {
        Result<void> started = m_p.audioCapture->start();
        m_p.transcriptionClient->prepare();
        return started;
    }
    Result<void> started = m_p.streamingAudioCapture->start();
    if (!started) {
        return started;
    }
    TranscriptEvents events = m_p.streamingClient->transcribeStream(m_p.streamingAudioCapture->pcmChunkStream());
    if (events) {
        launchStreamingActivity(std::move(events));
    }
    return started;
}

void DictationCoordinator::Engine::launchStreamingActivity(TranscriptEvents events)
{
    stopEventDrain();  // the client has already let go of the stream before this one
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    m_streamingEventTask = StreamingActivity{cancelled, events};
    m_streamWorker->context()->post([worker = m_streamWorker, events, cancelled, onText = m_p.transcriptDidUpdate] {
        drainStreamingEvents(worker, events, cancelled, onText);
    });
}

void DictationCoordinator::Engine::stopEventDrain()
{
    if (!m_streamingEventTask) {
        return;
    }
    m_streamingEventTask->cancelled->store(true);
    m_streamingEventTask->events->cancel();  // wakes a drain that waits for the next event
    m_streamingEventTask.reset();
}

void DictationCoordinator::Engine::cancelStreamingActivity()
{
    if (!m_streamingEventTask) {
        return;
    }
    stopEventDrain();
    // The connection lives on this thread: it is closed here and now, before this thread can end
    // (a provider switch drops the coordinator right after).
    m_p.streamingClient->cancelStream();
}

QCoro::Task<void> DictationCoordinator::Engine::fnReleased(bool discardRecording, qint64 releasedAt)
{
    if (!m_state.is(DictationState::Kind::recording)) {
        if (m_preparingPress && !discardRecording) {
            m_releasedWhilePreparing = true;
            m_releasedWhilePreparingAt = releasedAt;
        }
        co_return;
    }
    m_timing.set(DictationTiming::Mark::keyRelease, releasedAt);
    const RecordingSessionContext context = m_sessionContext;
    const bool streaming = isStreaming();

    m_captureRunning = false;
    AudioCapturing& capture = streaming ? *m_p.streamingAudioCapture : *m_p.audioCapture;
    Result<QString> stopped = capture.stop();
    m_timing.mark(DictationTiming::Mark::captureStopped);
    m_timing.set(DictationTiming::Mark::firstAudioFrame, capture.firstAudioFrameTime());
    if (!stopped) {
        co_await releaseFailed(stopped.error());
        co_return;
    }
    m_recordingURL = stopped.value();
    if (streaming) {
        m_log.info(u"Fn released: stopped streaming recording session=%1", {pub(toString(context.mode()))});
    } else {
        m_log.info(u"Fn released: stopped recording session=%1", {pub(toString(context.mode()))});
    }

    const double pressSeconds = static_cast<double>(m_pressClock.nsecsElapsed()) / 1e9;
    if (discardRecording || pressSeconds < m_p.minimumPressDuration) {
        if (streaming) {
            cancelStreamingActivity();
        }
        cleanupRecordingURL();
        m_sessionContext = RecordingSessionContext::dictation();
        co_await publish(DictationState::idle());
        co_return;
    }

    // The request (or CloseStream) goes out first; the HUD changes while it is on its way.
    double durationMs = 0;
    QCoro::Task<Result<QString>> pending = obtainTranscript(streaming, durationMs);
    // The typer gets ready (its connection opened) on a thread of its own while the service
    // answers: on this one it would hold up the stream's close.
    std::future<std::unique_ptr<TypingPreparation>> typing = prepareTyping(m_p.textInserter);
    co_await publish(DictationState::transcribing());
    const Result<QString> transcript = co_await std::move(pending);
    // Taken (its thread joined, long done by now) before anything else can keep this waiting:
    // the process may end while an error is shown.
    std::unique_ptr<TypingPreparation> prepared = typing.valid() ? typing.get() : nullptr;
    if (streaming) {
        cancelStreamingActivity();
    }
    if (!transcript && m_dropped) {
        // The application is quitting and cut the request short: no failure of the service or
        // of the person, so nothing is logged as one and nobody is told.
        cleanupRecordingURL();
        co_return;
    }
    if (!transcript) {
        const QString description = transcript.error().description;
        m_p.transcriptionLogStore->persistFailure(description, durationMs);
        if (streaming) {
            m_log.error(u"Streaming transcription finalize failed durationMs=%1 error=%2",
                        {pub(durationMs), pub(description)});
        } else {
            m_log.error(u"Transcription call failed durationMs=%1 error=%2", {pub(durationMs), pub(description)});
        }
        recordTiming();
        Error failure = transcript.error();
        // A service that sent no body leaves "failed (500): ": the status says it all.
        while (failure.description.endsWith(u' ') || failure.description.endsWith(u':')) {
            failure.description.chop(1);
        }
        if (m_recordingURL && m_p.keepFailedRecording && m_p.keepFailedRecording(*m_recordingURL)) {
            m_recordingURL.reset();
            // A description that ends without a full stop ("Connection refused") gets one first.
            if (!failure.description.isEmpty() && !QStringLiteral(".!?").contains(failure.description.back())) {
                failure.description += QLatin1Char('.');
            }
            failure.description += QStringLiteral(" The recording is kept: Retry Last Recording in the tray menu "
                                                  "sends it again.");
        }
        co_await releaseFailed(failure);
        co_return;
    }
    const qint64 transcriptChars = characterCount(transcript.value());
    if (streaming) {
        m_log.info(u"Streaming transcription finalized durationMs=%1", {pub(durationMs)});
        m_log.info(u"Streaming transcription complete transcriptChars=%1", {pub(transcriptChars)});
    } else {
        m_log.info(u"Transcription call succeeded durationMs=%1", {pub(durationMs)});
        m_log.info(u"Transcription complete transcriptChars=%1", {pub(transcriptChars)});
    }

    const QString text = co_await resolveInsertionText(transcript.value(), context);
    // The HUD goes away while the text is typed, and the log is written after it.
    QCoro::Task<void> hidden = publish(DictationState::inserting());
    co_await insertOrFallback(text, std::move(prepared), context.unreadableSelection);
    co_await std::move(hidden);
    m_p.transcriptionLogStore->persistSuccess(transcript.value(), durationMs);

    cleanupRecordingURL();
    m_sessionContext = RecordingSessionContext::dictation();
    co_await publish(DictationState::idle());
    recordTiming();
}

QCoro::Task<Result<QString>> DictationCoordinator::Engine::obtainTranscript(bool streaming, double& durationMs)
{
    QElapsedTimer clock;
    clock.start();
    std::optional<Result<QString>> transcript;
    if (streaming) {
        transcript.emplace(co_await m_p.streamingClient->finalize());
    } else {
        transcript.emplace(co_await m_p.transcriptionClient->transcribe(*m_recordingURL));
    }
    durationMs = elapsedMs(clock);
    const qint64 answeredAt = monotonicNanoseconds();
    co_await backHome();
    m_timing.set(DictationTiming::Mark::answerReceived, answeredAt);
    m_timing.set(DictationTiming::Mark::requestSent,
                 streaming ? m_p.streamingClient->streamClosedTime() : m_p.transcriptionClient->requestSentTime());
    co_return std::move(*transcript);
}

QCoro::Task<QString> DictationCoordinator::Engine::resolveInsertionText(QString transcript,
                                                                        RecordingSessionContext session)
{
    if (!session.selectedText) {
        co_return transcript;
    }
    const QString selectedText = *session.selectedText;
    co_await publish(DictationState::editing());

    QElapsedTimer clock;
    clock.start();
    m_log.info(u"Edit mode: sending edit request selectedChars=%1 instructionChars=%2",
               {pub(characterCount(selectedText)), pub(characterCount(transcript))});
    const Result<QString> edited = co_await m_p.textEditor->edit(selectedText, transcript);
    const double durationMs = elapsedMs(clock);
    co_await backHome();
    if (edited) {
        m_log.info(u"Edit call succeeded durationMs=%1 editedChars=%2",
                   {pub(durationMs), pub(characterCount(edited.value()))});
        co_return edited.value();
    }
    m_log.error(u"Edit mode: model call failed durationMs=%1, reinserting original selection error=%2",
                {pub(durationMs), pub(edited.error().description)});
    co_return selectedText;
}

QCoro::Task<void> DictationCoordinator::Engine::insertOrFallback(QString text,
                                                                 std::unique_ptr<TypingPreparation> prepared,
                                                                 const QString& notTyped)
{
    QString remedy = notTyped;
    if (notTyped.isEmpty()) {
        m_timing.mark(DictationTiming::Mark::typingStarted);
        const Result<void> inserted = m_p.textInserter->insertPrepared(text, std::move(prepared));
        if (inserted) {
            m_timing.mark(DictationTiming::Mark::lastCharacterTyped);
            co_return;
        }
        m_log.error(u"Insertion failed. Falling back to clipboard chars=%1 error=%2",
                    {pub(characterCount(text)), pub(inserted.error().description)});
        text = m_p.textInserter->clipboardText(text);
        remedy = inserted.error().remedy;
    }
    m_p.clipboard->write(text);
    m_p.notifier->notify(inLanguage(notificationTitle),
                         remedy.isEmpty() ? inLanguage(clipboardFallbackNotificationBody)
                                          : inLanguage(clipboardFallbackNotificationBody) + u' ' + remedy);
    if (m_p.eventDidOccur && !m_dropped) {
        std::function<QCoro::Task<void>()> invoke = [callback = m_p.eventDidOccur] {
            return callback(DictationEvent::clipboardFallback(inLanguage(clipboardFallbackEventMessage)));
        };
        co_await awaitOnMainThread(std::move(invoke), home());
    }
}

QCoro::Task<void> DictationCoordinator::Engine::pressFailed(Error error)
{
    m_sessionContext = RecordingSessionContext::dictation();
    if (error.isDomain<DictationError>()) {
        m_log.error(u"Fn pressed: failed before recording error=%1", {pub(error.description)});
        co_await transitionToError(std::move(error));
        co_return;
    }
    m_log.error(u"Fn pressed: unexpected failure before recording error=%1", {pub(error.description)});
    Error audioFailure = makeDictationError(DictationError::audioFailure, error.description);
    co_await transitionToError(std::move(audioFailure));
}

QCoro::Task<void> DictationCoordinator::Engine::releaseFailed(Error error)
{
    m_sessionContext = RecordingSessionContext::dictation();
    // Also after a failed stop, so that no drain of live events outlives its session.
    cancelStreamingActivity();
    if (error.isDomain<DictationError>()) {
        m_log.error(u"Fn released: dictation pipeline failed error=%1", {pub(error.description)});
        cleanupRecordingURL();
        co_await transitionToError(std::move(error));
        co_return;
    }
    cleanupRecordingURL();
    Error mapped = asDictationError(error);
    m_log.error(u"Fn released: unexpected pipeline failure mappedError=%1", {pub(mapped.description)});
    co_await transitionToError(std::move(mapped));
}

QCoro::Task<void> DictationCoordinator::Engine::transitionToError(Error error)
{
    const DictationState shown = DictationState::error(error.description);
    co_await publish(shown);
    if (!m_dropped) {
        m_p.notifier->notify(inLanguage(errorNotificationTitle), error.is(DictationError::missingAPIKey)
                                                                     ? inLanguage(missingKeyNotificationBody)
                                                                     : error.description);
    }
    if (m_p.errorDisplayDuration > 0) {
        co_await QCoro::sleepFor(std::chrono::nanoseconds(m_p.errorDisplayDuration));
        co_await backHome();
    }
    m_sessionContext = RecordingSessionContext::dictation();
    co_await publish(DictationState::idle());
}

void DictationCoordinator::Engine::recordTiming()
{
    m_timing.log();
    if (m_p.latencyRecords) {
        m_p.latencyRecords->append(m_timing);
    }
}

void DictationCoordinator::Engine::cleanupRecordingURL()
{
    if (m_recordingURL) {
        deleteRecording(*m_recordingURL);
        m_recordingURL.reset();
    }
}

std::optional<Result<QString>> DictationCoordinator::Engine::discardCapture()
{
    if (!m_captureRunning) {
        return std::nullopt;
    }
    m_captureRunning = false;
    const bool streaming = isStreaming();
    if (streaming) {
        cancelStreamingActivity();
    }
    Result<QString> stopped = streaming ? m_p.streamingAudioCapture->stop() : m_p.audioCapture->stop();
    if (stopped) {
        deleteRecording(stopped.value());
    }
    return stopped;
}

bool DictationCoordinator::Engine::abandonCapture()
{
    const std::optional<Result<QString>> stopped = discardCapture();
    if (!stopped) {
        return false;
    }
    if (*stopped) {
        m_log.info(u"Recording abandoned: capture stopped and its file deleted");
    } else {
        m_log.error(u"Recording abandoned: capture stop failed error=%1", {pub(stopped->error().description)});
    }
    m_sessionContext = RecordingSessionContext::dictation();
    return true;
}

QCoro::Task<void> DictationCoordinator::Engine::abandonRecording()
{
    m_abandonedWhilePreparing = m_preparingPress;
    if (abandonCapture()) {
        co_await publish(DictationState::idle());
    }
}

void DictationCoordinator::Engine::drop()
{
    m_dropped = true;
    if (abandonCapture()) {
        setState(DictationState::idle());
    }
}

void DictationCoordinator::Engine::dropForExit()
{
    drop();
    cleanupRecordingURL();
}

DictationCoordinator::DictationCoordinator(Parameters parameters)
    : m_engine(std::make_shared<Engine>(std::move(parameters)))
{
}

DictationCoordinator::~DictationCoordinator()
{
    std::shared_ptr<Engine> engine = std::move(m_engine);
    if (engine->isCurrentThread()) {
        engine->drop();
        return;
    }
    if (engine.use_count() == 1) {
        // Nothing is in flight, so the coordinator's thread is idle: stop the capture there
        // now, and the engine and its thread end with this object.
        std::promise<void> done;
        engine->home()->post([&engine, &done] {
            engine->drop();
            done.set_value();
        });
        done.get_future().wait();
        return;
    }
    // An operation is suspended somewhere; it keeps the engine alive and finishes on its own.
    engine->home()->post([engine] { engine->drop(); });
}

void DictationCoordinator::endForExit()
{
    const std::shared_ptr<Engine> engine = m_engine;
    if (engine->isCurrentThread()) {
        engine->dropForExit();
        return;
    }
    std::promise<void> done;
    engine->home()->post([&engine, &done] {
        engine->dropForExit();
        done.set_value();
    });
    done.get_future().wait();
}

DictationState DictationCoordinator::currentState() const
{
    return m_engine->stateSnapshot();
}

QCoro::Task<void> DictationCoordinator::handleFnPressed()
{
    const qint64 pressedAt = monotonicNanoseconds();  // before the hop to the coordinator's thread
    const std::shared_ptr<Engine> engine = m_engine;
    QObject* const caller = currentThreadContext();
    co_await resumeOn(engine->home());
    co_await engine->fnPressed(pressedAt);
    co_await resumeOn(caller);
}

QCoro::Task<void> DictationCoordinator::handleFnReleased()
{
    const qint64 releasedAt = monotonicNanoseconds();
    const std::shared_ptr<Engine> engine = m_engine;
    QObject* const caller = currentThreadContext();
    co_await resumeOn(engine->home());
    co_await engine->fnReleased(false, releasedAt);
    co_await resumeOn(caller);
}

QCoro::Task<void> DictationCoordinator::abandonRecording()
{
    const std::shared_ptr<Engine> engine = m_engine;
    QObject* const caller = currentThreadContext();
    co_await resumeOn(engine->home());
    co_await engine->abandonRecording();
    co_await resumeOn(caller);
}

}  // namespace vocalith
