/*
 * Passes push-to-talk edges to the current coordinator and turns what it publishes into HUD,
 * chime, meter and notices. Edges go through handleFnEvent, which drops repeats; states, events
 * and live text come back through the relay, which moves them to the main thread before calling
 * present or presentLiveTranscript. The stored state is the hub: each new one is compared with the
 * last in handleStateTransition, which starts and stops the timers and sets the HUD. A coordinator
 * must be set with useCoordinator before key edges arrive.
 */
#include "app/DictationPresenter.h"

#include "app/AccountSession.h"
#include "app/PermissionController.h"
#include "core/Preferences.h"
#include "core/ThreadHop.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace vocalith {

namespace {

// Shown when a recording starts, before the first reading, and the value smoothing starts from.
// The header gives m_smoothedLevel the same start, so change both.
constexpr float restingLevel = 0.08f;
// 40 ms gives 25 readings a second while the meter runs.
constexpr int meterPeriodMs = 40;
constexpr int transientMessageMs = 2000;

bool isWorking(const DictationState& state)
{
    return state.is(DictationState::Kind::transcribing) || state.is(DictationState::Kind::editing);
}

// Inserting counts as resting, so the HUD goes away when insertion is announced, not when it is
// over.
bool isResting(const DictationState& state)
{
    return state.is(DictationState::Kind::idle) || state.is(DictationState::Kind::error) ||
           state.is(DictationState::Kind::inserting);
}

// Not awaited by its caller: a QCoro task starts at once and runs on when the returned object is
// dropped. The parameter keeps the coordinator alive until abandonRecording is done, and the
// presenter is not touched.
QCoro::Task<void> abandon(std::shared_ptr<DictationCoordinating> coordinator)
{
    if (coordinator) {
        co_await coordinator->abandonRecording();
    }
}

}  // namespace

// Carries the coordinator's callbacks to the presenter. They are awaited on the coordinator's
// thread: hop to the main thread for the presenter, and back, so that the coordinator continues
// on its own thread and only after the UI has seen the change.
class DictationRelay {
public:
    // Set and cleared by the presenter on the main thread, and read by publish after its hop
    // there.
    QPointer<DictationPresenter> presenter;

    template <typename Published> QCoro::Task<void> publish(Published published)
    {
        // Must be taken before the first wait; after it, the current thread is the main one and
        // the way back would be lost.
        QObject* caller = currentThreadContext();
        co_await resumeOn(mainThreadContext());
        // Tested after the hop, because the presenter may have been destroyed while this was
        // waiting. The hop back happens in either case.
        if (presenter) {
            // Text is the live transcript; states and events pick their own overload of present.
            if constexpr (std::is_same_v<Published, QString>) {
                presenter->presentLiveTranscript(published);
            } else {
                presenter->present(published);
            }
        }
        co_await resumeOn(caller);
    }
};

namespace {

// The callbacks reach the relay without owning it; one that comes after the presenter dropped
// its relay does nothing.
template <typename Published> QCoro::Task<void> relay(std::weak_ptr<DictationRelay> weakRelay, Published published)
{
    // The lock holds the relay through both hops, even if the presenter lets go of it meanwhile.
    if (auto relay = weakRelay.lock()) {
        co_await relay->publish(std::move(published));
    }
}

}  // namespace

DictationPresenter::DictationPresenter(const MenuBarDependencies& dependencies, AccountSession& account,
                                       PermissionController& permissions, QObject* parent)
    : DictationPresenting(parent), m_account(account), m_permissions(permissions), m_hud(dependencies.hudController),
      m_chime(dependencies.chimeService), m_audioCapture(dependencies.audioCapture),
      m_relay(std::make_shared<DictationRelay>()), m_notifier(dependencies.notifier)
{
    m_meterTimer = new QTimer(this);
    m_meterTimer->setInterval(meterPeriodMs);
    connect(m_meterTimer, &QTimer::timeout, this, &DictationPresenter::meterTick);
    m_hudMessageTimer = new QTimer(this);
    m_hudMessageTimer->setSingleShot(true);
    m_hudMessageTimer->setInterval(transientMessageMs);
    connect(m_hudMessageTimer, &QTimer::timeout, this, &DictationPresenter::hudMessageExpired);
    m_limitWarningTimer = new QTimer(this);
    m_limitWarningTimer->setSingleShot(true);
    m_limitTimer = new QTimer(this);
    m_limitTimer->setSingleShot(true);
    connect(m_limitTimer, &QTimer::timeout, this, &DictationPresenter::recordingLimitReached);
    // Needs both limit timers to exist, since it sets their intervals and connects the warning.
    setRecordingLimit(defaultRecordingLimit, std::chrono::seconds(30));
    m_relay->presenter = this;
}

void DictationPresenter::setRecordingLimit(std::chrono::milliseconds limit, std::chrono::milliseconds warningBefore)
{
    m_limitTimer->setInterval(limit);
    // With ten minutes and 30 seconds the warning comes after 570 seconds. A warning time longer
    // than the limit gives zero, so the notice comes as soon as a recording starts.
    m_limitWarningTimer->setInterval(std::max(limit - warningBefore, std::chrono::milliseconds(0)));
    const qint64 minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(warningBefore).count();
    const QString notice =
        tr("The recording stops in %1 seconds: a recording is limited to %2.")
            .arg(seconds)
            .arg(minutes >= 1 ? tr("%1 minutes").arg(minutes)
                              : tr("%1 seconds").arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
    // The notice text is captured in the connection. Without dropping the old one, a second call
    // would leave two notices, one with outdated numbers.
    disconnect(m_limitWarningTimer, &QTimer::timeout, this, nullptr);
    connect(m_limitWarningTimer, &QTimer::timeout, this, [this, notice] {
        if (m_notifier) {
            m_notifier->notify(tr("Vocalith"), notice);
        }
    });
}

bool DictationPresenter::isRecordingLimitRunning() const
{
    return m_limitTimer->isActive();
}

// The limit stands for a release: what was said is transcribed. The key may still be down; its
// release then finds nothing to end, and the next press starts a new recording.
void DictationPresenter::recordingLimitReached()
{
    if (!m_state.is(DictationState::Kind::recording)) {
        return;
    }
    // Cleared here so that the real release, when it comes, matches the stored value and is
    // dropped by handleFnEvent.
    m_keyHeld = false;
    std::shared_ptr<DictationCoordinating> coordinator = m_coordinator;
    // The coordinator is a parameter, not a capture: parameters live in the coroutine's frame,
    // while captures would go with the lambda object at the end of this statement.
    [](std::shared_ptr<DictationCoordinating> held) -> QCoro::Task<void> {
        if (held) {
            co_await held->handleFnReleased();
        }
    }(std::move(coordinator));
}

DictationPresenter::~DictationPresenter()
{
    m_meterTimer->stop();
    m_hudMessageTimer->stop();
    // A callback still waiting for the main thread finds null here and shows nothing.
    m_relay->presenter = nullptr;
}

// ---- The coordinator ----

void DictationPresenter::relayCallbacks(DictationCoordinator::Parameters& parameters)
{
    std::weak_ptr<DictationRelay> weakRelay = m_relay;
    parameters.stateDidChange = [weakRelay](DictationState state) { return relay(weakRelay, std::move(state)); };
    parameters.eventDidOccur = [weakRelay](DictationEvent event) { return relay(weakRelay, std::move(event)); };
    // Live results come on a thread of their own, apart from capture and sending.
    parameters.transcriptDidUpdate = [weakRelay](QString text) { return relay(weakRelay, std::move(text)); };
}

// Only swaps the pointers. A recording run by the previous coordinator is ended by
// retireCoordinator, which therefore has to come first.
void DictationPresenter::useCoordinator(std::shared_ptr<DictationCoordinating> coordinator,
                                        std::shared_ptr<StreamingAudioCapturing> streamingCapture)
{
    m_coordinator = std::move(coordinator);
    m_streamingCapture = std::move(streamingCapture);
}

void DictationPresenter::retireCoordinator()
{
    // The move leaves m_coordinator null at once, while the abandoning goes on by itself.
    abandon(std::move(m_coordinator));
    // Idle is shown without waiting for the coordinator, which also stops the meter and the limit
    // timers. A dictation already transcribing or editing keeps its state on show.
    if (m_state.is(DictationState::Kind::recording)) {
        present(DictationState::idle());
    }
}

QCoro::Task<void> DictationPresenter::handleFnEvent(FnKeyEvent event)
{
    const bool pressed = event == FnKeyEvent::pressed;
    if (pressed == m_keyHeld) {
        co_return;
    }
    // Stored before the first wait, so an edge arriving meanwhile is compared with this one. A
    // press the account refuses is stored too, and its release still reaches the coordinator.
    m_keyHeld = pressed;
    QPointer<DictationPresenter> self(this);
    // Events after a provider switch go to the coordinator current when they are handled; the
    // one in use is kept alive for the call even if a switch drops it meanwhile.
    std::shared_ptr<DictationCoordinating> coordinator = m_coordinator;
    if (event == FnKeyEvent::released) {
        co_await coordinator->handleFnReleased();
    } else if (m_account.canStartDictation()) {
        co_await coordinator->handleFnPressed();
    }
    // The presenter may be destroyed during the wait; no member may be used until this test has
    // passed.
    if (!self) {
        co_return;
    }
    co_await m_permissions.refreshPermissionsInBackground();
}

QCoro::Task<void> DictationPresenter::handleKeyCommand(KeyCommand command)
{
    switch (command) {
    case KeyCommand::press:
        co_await handleFnEvent(FnKeyEvent::pressed);
        break;
    case KeyCommand::release:
        co_await handleFnEvent(FnKeyEvent::released);
        break;
    case KeyCommand::toggle: {
        // A steady clock, since a change of the system time would distort the gap between two
        // toggles.
        const qint64 now = m_toggleClock ? m_toggleClock()
                                         : std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count();
        if (m_toggleRepeats.accept(now)) {
            co_await toggleKey();
        }
        break;
    }
    }
}

QCoro::Task<void> DictationPresenter::toggleKey()
{
    // The held flag decides, not the dictation state. After the recording limit has cleared the
    // flag, the next toggle is a press and starts a new recording.
    return handleFnEvent(m_keyHeld ? FnKeyEvent::released : FnKeyEvent::pressed);
}

// ---- Presentation ----

void DictationPresenter::present(const DictationState& state)
{
    // The old state is kept for the comparison, and the new one is stored before the signal so
    // that a slot asking for the current state gets it.
    const DictationState old = m_state;
    m_state = state;
    emit dictationStateChanged();
    handleStateTransition(old, state);
}

void DictationPresenter::presentLiveTranscript(const QString& text)
{
    // Results can arrive after the recording has ended and must not replace the working display.
    // Blank text leaves the last transcript standing.
    if (!m_liveTranscriptShown || !m_state.is(DictationState::Kind::recording) || text.trimmed().isEmpty()) {
        return;
    }
    m_hud->setMode(RecordingHUDMode::recordingWithTranscript(liveTranscriptTail(text.trimmed())));
}

QString DictationPresenter::liveTranscriptTail(const QString& text, qsizetype maxChars)
{
    if (text.size() <= maxChars) {
        return text;
    }
    // One character is kept back for the ellipsis. "one two three" with a limit of 8 gives "o
    // three", then "three" after the cut at the space, and "…three" as the result.
    QString tail = text.right(maxChars - 1);
    const qsizetype space = tail.indexOf(QLatin1Char(' '));
    // With no space, or with one just at the very end, cutting would leave nothing useful, so the
    // tail stays cut inside a word.
    if (space >= 0 && space < tail.size() - 1) {
        tail = tail.mid(space + 1);
    }
    return QStringLiteral("\u2026") + tail;
}

void DictationPresenter::present(const DictationEvent& event)
{
    if (!event.clipboardFallbackNotice.isEmpty()) {
        showTransientHUDMessage(event.clipboardFallbackNotice);
    }
}

// Works on the pair of states, because the same new state needs different steps depending on what
// was on show. The kinds fall into recording, working and resting.
void DictationPresenter::handleStateTransition(const DictationState& from, const DictationState& to)
{
    const auto startRecordingPresentation = [&] {
        cancelHUDMessage();
        // Decided once per recording, so changing the preference halfway has no effect until the
        // next one. Edit commands show no live text.
        m_liveTranscriptShown =
            to.mode != RecordingSessionMode::editCommand && m_preferences && m_preferences->showLiveTranscript();
        m_chime->playChime();
        m_hud->setMode(to.mode == RecordingSessionMode::editCommand ? RecordingHUDMode::recordingEditCommand()
                                                                    : RecordingHUDMode::recording());
        m_hud->update(restingLevel);
        m_hud->show();
        startMeterPolling();
    };
    const auto showWorkingMode = [&] {
        m_hud->setMode(to.is(DictationState::Kind::editing) ? RecordingHUDMode::editing()
                                                            : RecordingHUDMode::transcribing());
        m_hud->show();
    };

    const bool toRecording = to.is(DictationState::Kind::recording);
    // A recording state published again leaves the timers running; restarting them would push the
    // limit further out.
    if (toRecording && !from.is(DictationState::Kind::recording)) {
        m_limitWarningTimer->start();
        m_limitTimer->start();
    } else if (!toRecording) {
        m_limitWarningTimer->stop();
        m_limitTimer->stop();
    }
    // Recording followed by recording matches neither branch, so the chime, the meter and the
    // transcript on show are left as they are.
    if (from.is(DictationState::Kind::recording)) {
        if (isWorking(to)) {
            stopMeter();
            showWorkingMode();
        } else if (isResting(to)) {
            stopMeter();
            m_hud->hide();
        }
    } else if (isWorking(from)) {
        if (toRecording) {
            startRecordingPresentation();
        } else if (isWorking(to)) {
            // The same kind published again needs no new display; going from transcribing to
            // editing does.
            if (from.kind != to.kind) {
                showWorkingMode();
            }
        } else {
            m_hud->hide();
        }
    } else {  // resting
        // From one resting state to another nothing is done, so a short message stays up for its
        // full time.
        if (toRecording) {
            startRecordingPresentation();
        } else if (isWorking(to)) {
            cancelHUDMessage();
            showWorkingMode();
        }
    }
}

void DictationPresenter::showTransientHUDMessage(const QString& message)
{
    // Clears the earlier countdown, so a second message gets its own two seconds and is not hidden
    // by the first one's timer.
    cancelHUDMessage();
    m_hud->setMode(RecordingHUDMode::message(message));
    m_hud->show();
    m_hudMessageTimer->start();
}

void DictationPresenter::hudMessageExpired()
{
    // While a dictation runs it owns the HUD.
    if (m_state.is(DictationState::Kind::recording) || isWorking(m_state)) {
        return;
    }
    m_hud->hide();
}

void DictationPresenter::cancelHUDMessage()
{
    m_hudMessageTimer->stop();
}

bool DictationPresenter::hasPendingHUDMessage() const
{
    return m_hudMessageTimer->isActive();
}

void DictationPresenter::endRecordingBeforeQuit()
{
    if (m_coordinator) {
        m_coordinator->endForExit();
    }
}

// Clears the display only; the dictation state, the coordinator and the recording limit are left
// alone.
void DictationPresenter::dismiss()
{
    stopMeter();
    cancelHUDMessage();
    m_hud->hide();
}

// ---- Level meter ----

bool DictationPresenter::isMeterRunning() const
{
    return m_meterTimer->isActive();
}

void DictationPresenter::startMeterPolling()
{
    // Puts the smoothed level back to rest, so a new recording does not begin with the last one's
    // loudness.
    stopMeter();
    m_meterTimer->start();
    // The first reading comes as soon as the loop runs, then one every period.
    QMetaObject::invokeMethod(this, &DictationPresenter::meterTick, Qt::QueuedConnection);
}

void DictationPresenter::stopMeter()
{
    m_meterTimer->stop();
    m_smoothedLevel = restingLevel;
}

void DictationPresenter::meterTick()
{
    if (!m_meterTimer->isActive()) {
        return;  // stopped between scheduling and running
    }
    // A streaming capture, when set, is the one read; the ordinary capture serves otherwise.
    AudioCapturing* source = m_streamingCapture ? m_streamingCapture.get() : m_audioCapture.get();
    const std::optional<float> reading = source ? source->currentNormalizedInputLevel() : std::nullopt;
    // No reading, zero and negative values count as silence, and anything above 1 is capped.
    const float level = reading && *reading > 0.0f ? std::min(*reading, 1.0f) : 0.0f;
    // Weighted towards the new reading, so the meter rises quickly and falls without jumping. From
    // 0.08, a full level gives 0.65 + 0.028 = 0.678, and silence after that gives about 0.237.
    m_smoothedLevel = 0.65f * level + 0.35f * m_smoothedLevel;
    m_hud->update(m_smoothedLevel);
}

}  // namespace vocalith
