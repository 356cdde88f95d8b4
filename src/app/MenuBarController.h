#pragma once

#include "core/AccountInterfaces.h"
#include "core/AppConfig.h"
#include "core/AppInterfaces.h"
#include "core/CaptureInterfaces.h"
#include "core/CredentialInterfaces.h"
#include "core/DesktopInterfaces.h"
#include "core/DictationCoordinator.h"
#include "core/DictationState.h"
#include "core/Permissions.h"
#include "core/RecordingHUDMode.h"
#include "core/SpeechInterfaces.h"
#include "core/TranscriptionLogPersisting.h"
#include "core/TranscriptionProvider.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QSettings;
class QTimer;

namespace vocalith {

class InMemoryAPIKeyProvider;
class DeepgramKeyStore;
class MenuBarController;

// The coordinator as the controller drives it. The production one wraps DictationCoordinator
// (which runs on its own thread); tests substitute their own.
class DictationCoordinating {
public:
    virtual ~DictationCoordinating() = default;
    virtual QCoro::Task<void> handleFnPressed() = 0;
    virtual QCoro::Task<void> handleFnReleased() = 0;
    // Stops a running capture and deletes its file; used before the coordinator is dropped.
    virtual QCoro::Task<void> abandonRecording() = 0;
};

// A coordinator's parameters and the provider they are gathered for.
struct CoordinatorAssembly {
    TranscriptionProvider provider = TranscriptionProvider::openAI;
    DictationCoordinator::Parameters parameters;
};

using CoordinatorFactory = std::function<std::unique_ptr<DictationCoordinating>(CoordinatorAssembly)>;

// Relays from the coordinator's callbacks to the controller, hopping to the main thread.
class DictationStateSink {
public:
    QPointer<MenuBarController> controller;
    QCoro::Task<void> publish(DictationState state);
};

class DictationEventSink {
public:
    QPointer<MenuBarController> controller;
    QCoro::Task<void> publish(DictationEvent event);
};

// Every field is optional; what is left empty gets the production implementation.
struct MenuBarDependencies {
    std::optional<AppConfig> config;
    InMemoryAPIKeyProvider* inMemoryKeyProvider = nullptr;  // default: shared()
    DeepgramKeyStore* deepgramKeyStore = nullptr;           // default: shared()
    std::shared_ptr<SessionStoring> sessionStore;
    std::shared_ptr<BackendAuthenticating> backendAuthClient;
    std::shared_ptr<GoogleSignInProviding> googleSignInService;
    // Abandons a browser sign-in in progress (the cancelled outcome); default: the
    // production sign-in service's cancel.
    std::function<void()> cancelGoogleSignIn;
    // Hands a sign-in callback URL to the waiting browser sign-in; default: the production
    // sign-in service's.
    std::function<void(const QString& url)> callbackURLHandler;
    std::shared_ptr<ConfigurationPresenting> configurationPresenter;
    QSettings* appDefaults = nullptr;             // default: the preferences file; must outlive the controller
    DeviceIdentifying* deviceIdentity = nullptr;  // default: DeviceIdentityStore::shared()
    QString initialMicrophonePromptAttemptKey = QStringLiteral("Vocalith.DidAttemptInitialMicrophonePrompt");
    std::shared_ptr<PermissionProviding> permissionService;
    std::shared_ptr<Notifying> notifier;
    std::shared_ptr<FnKeyMonitoring> fnMonitor;
    std::shared_ptr<AudioCapturing> audioCapture;
    std::shared_ptr<SelectionDetecting> selectionDetector;
    std::shared_ptr<TextEditing> textEditor;
    std::shared_ptr<TextInserting> textInserter;
    std::shared_ptr<ClipboardWriting> clipboard;
    std::shared_ptr<Chiming> chimeService;
    std::shared_ptr<RecordingHUDControlling> hudController;
    // Builds the coordinator; default: DictationCoordinator with the production clients.
    CoordinatorFactory coordinatorFactory;
    // Adds the provider's own parts to an assembly (for Deepgram a new streaming capture, also
    // used as its audio capture, and streaming client; the transcription client; the log);
    // default: production.
    std::function<void(CoordinatorAssembly&)> providerServices;
    // Fills the editor (on the parameters' config), selection detector, inserter and clipboard
    // that a provider switch builds afresh; default: production.
    std::function<void(DictationCoordinator::Parameters&)> freshServices;
    // Opens a settings page; default: the desktop's settings opener.
    std::function<void(const QString& pane)> settingsOpener;
    bool autoStart = true;
};

// The application's one controller and composition root: it builds every service, owns the
// coordinator for the chosen provider and holds the state the tray and the windows show.
// Main thread only.
class MenuBarController : public QObject {
    Q_OBJECT
    // "idle", "recording", "transcribing", "editing", "inserting" or "error".
    Q_PROPERTY(QString dictationState READ dictationStateName NOTIFY dictationStateChanged)
    // The error text while dictationState is "error"; "" otherwise.
    Q_PROPERTY(QString dictationErrorMessage READ dictationErrorMessage NOTIFY dictationStateChanged)
    // {microphone, accessibility, inputMonitoring}, each "granted", "denied" or "notDetermined".
    Q_PROPERTY(QVariantMap permissionSnapshot READ permissionSnapshotMap NOTIFY permissionSnapshotChanged)
    // "" while the key monitor runs.
    Q_PROPERTY(QString monitorErrorMessage READ monitorErrorMessage NOTIFY monitorErrorMessageChanged)
    Q_PROPERTY(bool apiKeyConfigured READ apiKeyConfigured NOTIFY apiKeyConfiguredChanged)
    // "" when there is nothing to report.
    Q_PROPERTY(QString authStatusMessage READ authStatusMessage NOTIFY authStatusMessageChanged)
    Q_PROPERTY(bool isPreparingInitialMicrophonePrompt READ isPreparingInitialMicrophonePrompt NOTIFY
                   isPreparingInitialMicrophonePromptChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    // "" when not signed in.
    Q_PROPERTY(QString signedInEmail READ signedInEmail NOTIFY signedInEmailChanged)
    Q_PROPERTY(bool isSigningIn READ isSigningIn NOTIFY isSigningInChanged)
    // "openai" or "deepgram".
    Q_PROPERTY(QString selectedProvider READ selectedProviderName NOTIFY selectedProviderChanged)
    // Icon name for the current state: "waveform", "waveform.circle.fill", "waveform.circle",
    // "sparkles", "keyboard" or "exclamationmark.triangle.fill".
    Q_PROPERTY(QString menuIconName READ menuIconName NOTIFY dictationStateChanged)
    Q_PROPERTY(bool hasRequiredPermissions READ hasRequiredPermissions NOTIFY hasRequiredPermissionsChanged)
    // The tray's status line text: "Sign-in required", "Ready" or "Not enough permissions".
    Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)

public:
    using Dependencies = MenuBarDependencies;

    explicit MenuBarController(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~MenuBarController() override;

    // Property reads.
    DictationState currentDictationState() const { return m_dictationState; }
    QString dictationStateName() const;
    QString dictationErrorMessage() const;
    PermissionSnapshot currentPermissionSnapshot() const { return m_permissionSnapshot; }
    QVariantMap permissionSnapshotMap() const;
    QString monitorErrorMessage() const { return m_monitorErrorMessage.value_or(QString()); }
    bool hasMonitorError() const { return m_monitorErrorMessage.has_value(); }
    bool apiKeyConfigured() const { return m_apiKeyConfigured; }
    QString authStatusMessage() const { return m_authStatusMessage.value_or(QString()); }
    bool hasAuthStatusMessage() const { return m_authStatusMessage.has_value(); }
    bool isPreparingInitialMicrophonePrompt() const { return m_isPreparingInitialMicrophonePrompt; }
    bool isSignedIn() const { return m_isSignedIn; }
    QString signedInEmail() const { return m_signedInEmail.value_or(QString()); }
    bool isSigningIn() const { return m_isSigningIn; }
    TranscriptionProvider selectedProvider() const { return m_selectedProvider; }
    QString selectedProviderName() const { return rawValue(m_selectedProvider); }
    QString menuIconName() const;
    bool hasRequiredPermissions() const;
    QString statusText() const;

    // Held services, for the tray and the windows.
    PermissionProviding& permissionService() const { return *m_permissionService; }
    ConfigurationPresenting& configurationPresenter() const { return *m_configurationPresenter; }
    DictationCoordinating* coordinator() const { return m_coordinator.get(); }
    StreamingAudioCapturing* streamingAudioCapture() const { return m_streamingAudioCapture.get(); }
    float smoothedLevel() const { return m_smoothedLevel; }
    bool isMeterRunning() const;
    bool hasPendingHUDMessage() const;

    // Startup sequence; runs once.
    Q_INVOKABLE void startIfNeeded();
    // Stops background work and the key monitor, then quits the application.
    Q_INVOKABLE void quitApp();

    // Account, keys, provider and permissions.
    QCoro::Task<void> restoreSessionOnLaunch();
    Q_INVOKABLE void syncAPIKeyStatus();
    Q_INVOKABLE void signInWithGoogle();
    // Abandons a sign-in waiting for the browser; it ends as a cancelled sign-in.
    Q_INVOKABLE void cancelSignIn();
    Q_INVOKABLE void signOut();
    // A vocalith: URL handed over by a second launch; only a sign-in that waits takes it.
    Q_INVOKABLE void handleCallbackURL(const QString& url);
    void setTranscriptionProvider(TranscriptionProvider provider);
    // "openai" or "deepgram"; anything else is ignored.
    Q_INVOKABLE void setTranscriptionProvider(const QString& provider);
    QCoro::Task<void> prepareMicrophonePermissionOnSetupOpenIfNeeded();
    // The configuration window calls this when it appears.
    Q_INVOKABLE void prepareMicrophonePermissionOnSetupOpen();
    Q_INVOKABLE void testPermissions();
    // "microphone", "accessibility" or "inputMonitoring".
    Q_INVOKABLE void openSystemSettings(const QString& pane);
    // permissionSnapshot = the permission service's snapshot, then syncAPIKeyStatus().
    Q_INVOKABLE void refreshPermissions();
    // Asks for the microphone and refreshes the permissions afterwards.
    Q_INVOKABLE void requestMicrophoneAccess();
    // The tray's "Configure" and the configuration window's "Done".
    Q_INVOKABLE void showConfiguration();
    Q_INVOKABLE void closeConfiguration();

    // Dictation presentation.
    QCoro::Task<void> handleFnEvent(FnKeyEvent event);
    bool canStartDictationFromCurrentState();
    void handleStateTransition(const DictationState& from, const DictationState& to);
    void showTransientHUDMessage(const QString& message);
    void startMeterPolling();

    // The sinks publish through these (main thread).
    void applyPublishedState(const DictationState& state);
    void applyPublishedEvent(const DictationEvent& event);

signals:
    void dictationStateChanged();
    void permissionSnapshotChanged();
    void monitorErrorMessageChanged();
    void apiKeyConfiguredChanged();
    void authStatusMessageChanged();
    void isPreparingInitialMicrophonePromptChanged();
    void isSignedInChanged();
    void signedInEmailChanged();
    void isSigningInChanged();
    void selectedProviderChanged();
    void hasRequiredPermissionsChanged();
    void statusTextChanged();

private:
    void assembleCoordinator(TranscriptionProvider provider, const AppConfig& config,
                             DictationCoordinator::Parameters parameters);
    AppConfig loadConfig(TranscriptionProvider provider) const;
    void stopMeter();
    void cancelHUDMessage();
    void meterTick();
    void hudMessageExpired();
    QCoro::Task<void> startupTask();
    QCoro::Task<void> signInTask();
    QCoro::Task<void> testPermissionsTask();
    QCoro::Task<void> retireCoordinator(std::shared_ptr<DictationCoordinating> coordinator);
    void storeKey(const QString& key, bool deepgram);

    void setDictationState(const DictationState& state);
    void setPermissionSnapshot(const PermissionSnapshot& snapshot);
    void setMonitorErrorMessage(std::optional<QString> message);
    void setAPIKeyConfigured(bool value);
    void setAuthStatusMessage(std::optional<QString> message);
    void setPreparingInitialMicrophonePrompt(bool value);
    void setSignedIn(bool value);
    void setSignedInEmail(std::optional<QString> email);
    void setSigningIn(bool value);
    void setSelectedProvider(TranscriptionProvider provider);
    void notifyDerived();

    // Observable state.
    DictationState m_dictationState;
    PermissionSnapshot m_permissionSnapshot;
    std::optional<QString> m_monitorErrorMessage;
    bool m_apiKeyConfigured = false;
    std::optional<QString> m_authStatusMessage;
    bool m_isPreparingInitialMicrophonePrompt = false;
    bool m_isSignedIn = false;
    std::optional<QString> m_signedInEmail;
    bool m_isSigningIn = false;
    TranscriptionProvider m_selectedProvider = TranscriptionProvider::openAI;

    // Services and settings.
    InMemoryAPIKeyProvider* m_inMemoryKeyProvider = nullptr;
    DeepgramKeyStore* m_deepgramKeyStore = nullptr;
    std::shared_ptr<SessionStoring> m_sessionStore;
    std::shared_ptr<BackendAuthenticating> m_backendAuthClient;
    std::shared_ptr<GoogleSignInProviding> m_googleSignInService;
    std::function<void()> m_cancelGoogleSignIn;
    std::function<void(const QString& url)> m_callbackURLHandler;
    std::shared_ptr<ConfigurationPresenting> m_configurationPresenter;
    std::unique_ptr<QSettings> m_ownedDefaults;
    QSettings* m_appDefaults = nullptr;
    DeviceIdentifying* m_deviceIdentity = nullptr;
    QString m_initialMicrophonePromptAttemptKey;
    std::shared_ptr<PermissionProviding> m_permissionService;
    std::shared_ptr<Notifying> m_notifier;
    std::shared_ptr<FnKeyMonitoring> m_fnMonitor;
    std::shared_ptr<AudioCapturing> m_audioCapture;
    std::shared_ptr<Chiming> m_chimeService;
    std::shared_ptr<RecordingHUDControlling> m_hudController;
    CoordinatorFactory m_coordinatorFactory;
    std::function<void(CoordinatorAssembly&)> m_providerServices;
    std::function<void(DictationCoordinator::Parameters&)> m_freshServices;
    std::function<void(const QString& pane)> m_settingsOpener;
    std::shared_ptr<DictationStateSink> m_stateSink;
    std::shared_ptr<DictationEventSink> m_eventSink;
    std::shared_ptr<DictationCoordinating> m_coordinator;
    std::shared_ptr<StreamingAudioCapturing> m_streamingAudioCapture;
    AppConfig m_config;

    // Background work. Both timers run only while they have something to do, so an idle
    // application has no periodic wake-ups.
    QTimer* m_meterTimer = nullptr;
    QTimer* m_hudMessageTimer = nullptr;
    float m_smoothedLevel = 0.08f;
    bool m_started = false;
};

}  // namespace vocalith
