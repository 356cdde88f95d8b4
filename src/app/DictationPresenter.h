#pragma once

#include "app/MenuBarDependencies.h"
#include "app/ToggleRepeatFilter.h"
#include "app/ui/DictationPresenting.h"
#include "core/RecordingHUDMode.h"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace vocalith {

class AccountSession;
class DictationRelay;
class PermissionController;
class Preferences;

// Hands the push-to-talk key to the coordinator and shows what the coordinator publishes: the
// state, the chime, the HUD with its level meter, and short messages in the HUD.
// Main thread only.
class DictationPresenter : public DictationPresenting {
    Q_OBJECT

public:
    // Takes the HUD, the chime and the audio capture from `dependencies`. A press starts a
    // dictation only when `account` has the key for it; every key event refreshes
    // `permissions`. Both must outlive this object.
    DictationPresenter(const MenuBarDependencies& dependencies, AccountSession& account,
                       PermissionController& permissions, QObject* parent = nullptr);
    ~DictationPresenter() override;

    DictationState currentDictationState() const override { return m_state; }

    // Points the parameters' state and event callbacks at this presenter; they may be called from
    // any thread, and after this presenter is gone they do nothing.
    void relayCallbacks(DictationCoordinator::Parameters& parameters);
    // Key events go to `coordinator` from now on; the meter reads `streamingCapture` when there
    // is one (Deepgram), otherwise the audio capture.
    void useCoordinator(std::shared_ptr<DictationCoordinating> coordinator,
                        std::shared_ptr<StreamingAudioCapturing> streamingCapture);
    // Drops the coordinator. A recording it runs is stopped and its file deleted, rather than
    // leave the microphone open with nobody to finish it, and the dictation shows idle.
    void retireCoordinator();
    StreamingAudioCapturing* streamingAudioCapture() const { return m_streamingCapture.get(); }

    // A push-to-talk edge. An edge that leaves the key as it was is dropped: a press while the
    // key is held or a release while it is not, as when a compositor repeats, or one key is seen
    // both by the key monitor and by a compositor binding.
    QCoro::Task<void> handleFnEvent(FnKeyEvent event);

    // Edges from outside the key monitor: `vocalith press`, `release` and `toggle`, run by a
    // compositor's key binding. Toggle presses the key when it is not held and releases it when
    // it is; a toggle that a held key repeats is dropped (ToggleRepeatFilter).
    enum class KeyCommand { press, release, toggle };
    QCoro::Task<void> handleKeyCommand(KeyCommand command);
    // A press of the key monitor's in the toggle style: its edges never repeat.
    QCoro::Task<void> toggleKey();
    // The steady clock toggles are timed by, in milliseconds (tests set their own).
    void setToggleClock(std::function<qint64()> clock) { m_toggleClock = std::move(clock); }

    // A recording ends on its own after `limit`, as if the key went up (what was said is
    // transcribed); a notice says so `warningBefore` the end. Ten minutes unless set.
    static constexpr std::chrono::minutes defaultRecordingLimit{10};
    void setRecordingLimit(std::chrono::milliseconds limit, std::chrono::milliseconds warningBefore);
    bool isRecordingLimitRunning() const;

    // Whether to show the live transcript is read from `preferences` at each recording's start;
    // they must outlive this object. Without them the transcript is off.
    void usePreferences(const Preferences* preferences) { m_preferences = preferences; }

    // Shows a state or an event the way the coordinator publishes them.
    void present(const DictationState& state);
    void present(const DictationEvent& event);
    // The live transcript so far: shown in the HUD while a dictation records, when chosen.
    void presentLiveTranscript(const QString& text);
    // The end of `text` that fits the HUD's two lines, cut at a word with an ellipsis before it.
    static QString liveTranscriptTail(const QString& text, qsizetype maxChars = 72);
    void showTransientHUDMessage(const QString& message);
    // Stops the meter and a message and hides the HUD.
    void dismiss();
    // Stops a recording in progress and deletes its file before the application goes (Quit,
    // SIGTERM, SIGINT, SIGHUP): now, not in a step queued on the coordinator's thread that an
    // exiting process never runs; what the exit cuts short (an upload) is no failure to report.
    void endRecordingBeforeQuit();

    float smoothedLevel() const { return m_smoothedLevel; }
    bool isMeterRunning() const;
    bool hasPendingHUDMessage() const;

private:
    void handleStateTransition(const DictationState& from, const DictationState& to);
    void startMeterPolling();
    void stopMeter();
    void meterTick();
    void cancelHUDMessage();
    void hudMessageExpired();
    void recordingLimitReached();

    AccountSession& m_account;
    PermissionController& m_permissions;
    std::shared_ptr<RecordingHUDControlling> m_hud;
    std::shared_ptr<Chiming> m_chime;
    std::shared_ptr<AudioCapturing> m_audioCapture;
    std::shared_ptr<DictationRelay> m_relay;
    std::shared_ptr<DictationCoordinating> m_coordinator;
    std::shared_ptr<StreamingAudioCapturing> m_streamingCapture;
    DictationState m_state;
    bool m_keyHeld = false;
    ToggleRepeatFilter m_toggleRepeats;
    std::function<qint64()> m_toggleClock;
    const Preferences* m_preferences = nullptr;
    bool m_liveTranscriptShown = false;  // chosen at the current recording's start

    // Both timers run only while they have something to do, so an idle application has no
    // periodic wake-ups.
    QTimer* m_meterTimer = nullptr;
    QTimer* m_hudMessageTimer = nullptr;
    std::shared_ptr<Notifying> m_notifier;
    QTimer* m_limitWarningTimer = nullptr;
    QTimer* m_limitTimer = nullptr;
    float m_smoothedLevel = 0.08f;
};

}  // namespace vocalith
