#include "app/MenuBarController.h"

#include "account/DeepgramKeyStore.h"
#include "account/DeviceIdentityStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "app/ProductionServices.h"
#include "core/SystemLog.h"
#include "core/Text.h"
#include "core/ThreadHop.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSettings>
#include <QTimer>

#include <algorithm>

namespace vocalith {

namespace {

constexpr float restingLevel = 0.08f;
constexpr int meterPeriodMs = 40;
constexpr int transientMessageMs = 2000;
constexpr qint64 refreshMarginSeconds = 30;
const char* const providerPreferenceKey = "Vocalith.TranscriptionProvider";

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("MenuBarController"));
    return instance;
}

bool isWorking(const DictationState& state)
{
    return state.is(DictationState::Kind::transcribing) || state.is(DictationState::Kind::editing);
}

bool isResting(const DictationState& state)
{
    return state.is(DictationState::Kind::idle) || state.is(DictationState::Kind::error) ||
           state.is(DictationState::Kind::inserting);
}

QString stateName(DictationState::Kind kind)
{
    switch (kind) {
    case DictationState::Kind::idle:
        return QStringLiteral("idle");
    case DictationState::Kind::recording:
        return QStringLiteral("recording");
    case DictationState::Kind::transcribing:
        return QStringLiteral("transcribing");
    case DictationState::Kind::editing:
        return QStringLiteral("editing");
    case DictationState::Kind::inserting:
        return QStringLiteral("inserting");
    case DictationState::Kind::error:
        break;
    }
    return QStringLiteral("error");
}

// The coordinator's callbacks reach the sinks without owning them; a callback that comes after
// the controller dropped its sinks does nothing.
QCoro::Task<void> relayState(std::weak_ptr<DictationStateSink> weakSink, DictationState state)
{
    if (auto sink = weakSink.lock()) {
        co_await sink->publish(std::move(state));
    }
}

QCoro::Task<void> relayEvent(std::weak_ptr<DictationEventSink> weakSink, DictationEvent event)
{
    if (auto sink = weakSink.lock()) {
        co_await sink->publish(std::move(event));
    }
}

}  // namespace

// The sinks are awaited on the coordinator's thread: hop to the main thread for the controller,
// and back, so that the coordinator continues on its own thread and only after the UI has seen
// the change.
QCoro::Task<void> DictationStateSink::publish(DictationState state)
{
    QObject* caller = currentThreadContext();
    co_await resumeOn(mainThreadContext());
    if (controller) {
        controller->applyPublishedState(state);
    }
    co_await resumeOn(caller);
}

QCoro::Task<void> DictationEventSink::publish(DictationEvent event)
{
    QObject* caller = currentThreadContext();
    co_await resumeOn(mainThreadContext());
    if (controller) {
        controller->applyPublishedEvent(event);
    }
    co_await resumeOn(caller);
}

MenuBarController::MenuBarController(Dependencies deps, QObject* parent) : QObject(parent)
{
    fillProductionDependencies(deps);

    m_meterTimer = new QTimer(this);
    m_meterTimer->setInterval(meterPeriodMs);
    connect(m_meterTimer, &QTimer::timeout, this, &MenuBarController::meterTick);
    m_hudMessageTimer = new QTimer(this);
    m_hudMessageTimer->setSingleShot(true);
    m_hudMessageTimer->setInterval(transientMessageMs);
    connect(m_hudMessageTimer, &QTimer::timeout, this, &MenuBarController::hudMessageExpired);

    m_inMemoryKeyProvider = deps.inMemoryKeyProvider;
    m_deepgramKeyStore = deps.deepgramKeyStore;
    m_appDefaults = deps.appDefaults;
    if (!m_appDefaults) {
        m_ownedDefaults = std::make_unique<QSettings>(preferencesFilePath(), QSettings::IniFormat);
        m_appDefaults = m_ownedDefaults.get();
    }

    // Only the exact raw texts name a provider; anything else is OpenAI.
    const QString storedRaw = m_appDefaults->value(QLatin1String(providerPreferenceKey)).toString();
    const TranscriptionProvider storedProvider =
        transcriptionProviderFromRaw(storedRaw).value_or(TranscriptionProvider::openAI);

    m_config = deps.config ? *deps.config : loadConfig(storedProvider);
    m_selectedProvider = storedProvider;

    m_sessionStore = std::move(deps.sessionStore);
    m_backendAuthClient = std::move(deps.backendAuthClient);
    m_googleSignInService = std::move(deps.googleSignInService);
    m_cancelGoogleSignIn = std::move(deps.cancelGoogleSignIn);
    m_callbackURLHandler = std::move(deps.callbackURLHandler);
    m_configurationPresenter = std::move(deps.configurationPresenter);
    m_deviceIdentity = deps.deviceIdentity;
    m_initialMicrophonePromptAttemptKey = deps.initialMicrophonePromptAttemptKey;
    m_permissionService = std::move(deps.permissionService);
    m_notifier = std::move(deps.notifier);
    m_fnMonitor = std::move(deps.fnMonitor);
    m_audioCapture = std::move(deps.audioCapture);
    m_chimeService = std::move(deps.chimeService);
    m_hudController = std::move(deps.hudController);
    m_coordinatorFactory = std::move(deps.coordinatorFactory);
    m_providerServices = std::move(deps.providerServices);
    m_freshServices = std::move(deps.freshServices);
    m_settingsOpener = std::move(deps.settingsOpener);
    m_stateSink = std::make_shared<DictationStateSink>();
    m_eventSink = std::make_shared<DictationEventSink>();

    m_permissionSnapshot = m_permissionService->snapshot();
    m_apiKeyConfigured = m_config.hasActiveProviderKey();

    DictationCoordinator::Parameters parts;
    parts.textEditor = std::move(deps.textEditor);
    if (!parts.textEditor) {
        parts.config = m_config;
        m_freshServices(parts);  // the editor is built on the resolved configuration
    }
    parts.textInserter = std::move(deps.textInserter);
    parts.clipboard = std::move(deps.clipboard);
    parts.selectionDetector = std::move(deps.selectionDetector);
    assembleCoordinator(storedProvider, m_config, std::move(parts));

    m_stateSink->controller = this;
    m_eventSink->controller = this;

    QPointer<MenuBarController> self(this);
    m_fnMonitor->setOnEvent([self](FnKeyEvent event) {
        // Key monitors may call from their own thread; the handling always runs on the main one.
        static_cast<HopContext*>(mainThreadContext())->post([self, event] {
            if (self) {
                self->handleFnEvent(event);
            }
        });
    });

    if (deps.autoStart) {
        QMetaObject::invokeMethod(
            this, [this] { startIfNeeded(); }, Qt::QueuedConnection);
    }
}

MenuBarController::~MenuBarController()
{
    m_meterTimer->stop();
    m_hudMessageTimer->stop();
    m_stateSink->controller = nullptr;
    m_eventSink->controller = nullptr;
    // The monitor may outlive us (it is shared); it must not call into a destroyed controller.
    m_fnMonitor->setOnEvent({});
}

AppConfig MenuBarController::loadConfig(TranscriptionProvider provider) const
{
    return AppConfig::load(*m_inMemoryKeyProvider, provider, *m_deepgramKeyStore);
}

void MenuBarController::assembleCoordinator(TranscriptionProvider provider, const AppConfig& config,
                                            DictationCoordinator::Parameters parameters)
{
    CoordinatorAssembly assembly{provider, std::move(parameters)};
    DictationCoordinator::Parameters& p = assembly.parameters;
    p.config = config;
    p.audioCapture = m_audioCapture;
    p.streamingAudioCapture.reset();
    p.streamingClient.reset();
    p.permissionService = m_permissionService;
    p.notifier = m_notifier;
    m_providerServices(assembly);
    if (provider == TranscriptionProvider::deepgram && p.streamingAudioCapture) {
        // One streaming capture is both the coordinator's capture and its live source.
        p.audioCapture = p.streamingAudioCapture;
    }
    std::weak_ptr<DictationStateSink> stateSink = m_stateSink;
    std::weak_ptr<DictationEventSink> eventSink = m_eventSink;
    p.stateDidChange = [stateSink](DictationState state) { return relayState(stateSink, std::move(state)); };
    p.eventDidOccur = [eventSink](DictationEvent event) { return relayEvent(eventSink, std::move(event)); };

    m_streamingAudioCapture = provider == TranscriptionProvider::deepgram ? p.streamingAudioCapture : nullptr;
    m_coordinator = m_coordinatorFactory(std::move(assembly));
}

// ---- Derived display properties ----

QString MenuBarController::dictationStateName() const
{
    return stateName(m_dictationState.kind);
}

QString MenuBarController::dictationErrorMessage() const
{
    return m_dictationState.is(DictationState::Kind::error) ? m_dictationState.message : QString();
}

QVariantMap MenuBarController::permissionSnapshotMap() const
{
    return {{QStringLiteral("microphone"), rawValue(m_permissionSnapshot.microphone)},
            {QStringLiteral("accessibility"), rawValue(m_permissionSnapshot.accessibility)},
            {QStringLiteral("inputMonitoring"), rawValue(m_permissionSnapshot.inputMonitoring)}};
}

QString MenuBarController::menuIconName() const
{
    switch (m_dictationState.kind) {
    case DictationState::Kind::idle:
        return QStringLiteral("waveform");
    case DictationState::Kind::recording:
        return QStringLiteral("waveform.circle.fill");
    case DictationState::Kind::transcribing:
        return QStringLiteral("waveform.circle");
    case DictationState::Kind::editing:
        return QStringLiteral("sparkles");
    case DictationState::Kind::inserting:
        return QStringLiteral("keyboard");
    case DictationState::Kind::error:
        break;
    }
    return QStringLiteral("exclamationmark.triangle.fill");
}

bool MenuBarController::hasRequiredPermissions() const
{
    return m_permissionSnapshot.microphone == PermissionState::granted &&
           m_permissionSnapshot.accessibility == PermissionState::granted &&
           m_permissionSnapshot.inputMonitoring == PermissionState::granted && !m_monitorErrorMessage;
}

QString MenuBarController::statusText() const
{
    if (!m_apiKeyConfigured) {
        return QStringLiteral("Sign-in required");
    }
    return hasRequiredPermissions() ? QStringLiteral("Ready") : QStringLiteral("Not enough permissions");
}

bool MenuBarController::isMeterRunning() const
{
    return m_meterTimer->isActive();
}

bool MenuBarController::hasPendingHUDMessage() const
{
    return m_hudMessageTimer->isActive();
}

// ---- Property writes: every assignment notifies, even with the same value ----

void MenuBarController::notifyDerived()
{
    emit hasRequiredPermissionsChanged();
    emit statusTextChanged();
}

void MenuBarController::setDictationState(const DictationState& state)
{
    m_dictationState = state;
    emit dictationStateChanged();
}

void MenuBarController::setPermissionSnapshot(const PermissionSnapshot& snapshot)
{
    m_permissionSnapshot = snapshot;
    emit permissionSnapshotChanged();
    notifyDerived();
}

void MenuBarController::setMonitorErrorMessage(std::optional<QString> message)
{
    m_monitorErrorMessage = std::move(message);
    emit monitorErrorMessageChanged();
    notifyDerived();
}

void MenuBarController::setAPIKeyConfigured(bool value)
{
    m_apiKeyConfigured = value;
    emit apiKeyConfiguredChanged();
    emit statusTextChanged();
}

void MenuBarController::setAuthStatusMessage(std::optional<QString> message)
{
    m_authStatusMessage = std::move(message);
    emit authStatusMessageChanged();
}

void MenuBarController::setPreparingInitialMicrophonePrompt(bool value)
{
    m_isPreparingInitialMicrophonePrompt = value;
    emit isPreparingInitialMicrophonePromptChanged();
}

void MenuBarController::setSignedIn(bool value)
{
    m_isSignedIn = value;
    emit isSignedInChanged();
}

void MenuBarController::setSignedInEmail(std::optional<QString> email)
{
    m_signedInEmail = std::move(email);
    emit signedInEmailChanged();
}

void MenuBarController::setSigningIn(bool value)
{
    m_isSigningIn = value;
    emit isSigningInChanged();
}

void MenuBarController::setSelectedProvider(TranscriptionProvider provider)
{
    m_selectedProvider = provider;
    emit selectedProviderChanged();
}

// ---- Startup and quitting ----

void MenuBarController::startIfNeeded()
{
    if (m_started) {
        return;
    }
    m_started = true;

    // The restore runs after this method returns.
    QMetaObject::invokeMethod(
        this, [this] { startupTask(); }, Qt::QueuedConnection);

    setPermissionSnapshot(m_permissionService->snapshot());
    syncAPIKeyStatus();
    m_configurationPresenter->show(this);

    const Result<void> started = m_fnMonitor->start();
    if (started) {
        setMonitorErrorMessage(std::nullopt);
        return;
    }
    const QString message = started.error().description;
    log().error(u"Key monitor could not start: %1", {pub(message)});
    setMonitorErrorMessage(message);
    const DictationState old = m_dictationState;
    setDictationState(DictationState::error(message));
    handleStateTransition(old, m_dictationState);
    m_notifier->notify(QStringLiteral("Vocalith Error"), message);
}

QCoro::Task<void> MenuBarController::startupTask()
{
    QPointer<MenuBarController> self(this);
    auto notifier = m_notifier;
    co_await notifier->requestAuthorization();
    if (!self) {
        co_return;
    }
    co_await restoreSessionOnLaunch();
}

void MenuBarController::quitApp()
{
    stopMeter();
    cancelHUDMessage();
    m_hudController->hide();
    m_fnMonitor->stop();
    QCoreApplication::quit();
}

// ---- Account and keys ----

void MenuBarController::storeKey(const QString& key, bool deepgram)
{
    if (deepgram) {
        m_deepgramKeyStore->setKey(trimmed(key));
    } else {
        m_inMemoryKeyProvider->setKey(trimmed(key));
    }
}

QCoro::Task<void> MenuBarController::restoreSessionOnLaunch()
{
    QPointer<MenuBarController> self(this);
    auto backend = m_backendAuthClient;
    auto store = m_sessionStore;

    Result<std::optional<AuthSession>> loaded = store->loadSession();
    if (!loaded) {
        log().error(u"Stored session could not be read: %1", {pub(loaded.error().description)});
        co_return;
    }
    if (!loaded.value()) {
        co_return;
    }
    AuthSession session = *loaded.value();

    const auto fail = [&](const Error& error) {
        log().error(u"Session restore failed: %1", {pub(error.description)});
        setAuthStatusMessage(QStringLiteral("Session restore failed: ") + error.description);
    };

    if (!session.expiresAt.isValid() ||
        session.expiresAt <= QDateTime::currentDateTimeUtc().addSecs(refreshMarginSeconds)) {
        Result<AuthSession> refreshed = co_await backend->refreshSession(session.refreshToken);
        if (!self) {
            co_return;
        }
        if (!refreshed) {
            fail(refreshed.error());
            co_return;
        }
        const Result<void> saved = store->saveSession(refreshed.value());
        if (!saved) {
            fail(saved.error());
            co_return;
        }
        session = refreshed.value();
    }

    Result<QString> apiKey = co_await backend->fetchAPIKey(session.accessToken);
    if (!self) {
        co_return;
    }
    if (!apiKey) {
        fail(apiKey.error());
        co_return;
    }
    storeKey(apiKey.value(), false);

    Result<QString> deepgramKey = co_await backend->fetchDeepgramKey(session.accessToken);
    if (!self) {
        co_return;
    }
    if (deepgramKey) {
        storeKey(deepgramKey.value(), true);
    } else {
        log().info(u"Deepgram key not available: %1", {pub(deepgramKey.error().description)});
    }

    setSignedIn(true);
    setSignedInEmail(session.email);
    syncAPIKeyStatus();
}

void MenuBarController::syncAPIKeyStatus()
{
    const bool configured =
        m_config.hasActiveProviderKey() || !m_inMemoryKeyProvider->currentAPIKey().isEmpty() ||
        (m_selectedProvider == TranscriptionProvider::deepgram && !m_deepgramKeyStore->currentDeepgramKey().isEmpty());
    setAPIKeyConfigured(configured);
}

void MenuBarController::signInWithGoogle()
{
    if (m_isSigningIn) {
        return;
    }
    setSigningIn(true);
    setAuthStatusMessage(std::nullopt);
    signInTask();
}

QCoro::Task<void> MenuBarController::signInTask()
{
    QPointer<MenuBarController> self(this);
    auto backend = m_backendAuthClient;
    auto browser = m_googleSignInService;
    auto store = m_sessionStore;

    std::optional<Error> failure;
    do {
        const QString deviceID = m_deviceIdentity->deviceID();
        QString version = QCoreApplication::applicationVersion();
        if (version.isEmpty()) {
            version = QStringLiteral("unknown");
        }

        Result<QUrl> startURL = co_await backend->beginGoogleSignIn(deviceID, version);
        if (!self) {
            co_return;
        }
        if (!startURL) {
            failure = startURL.error();
            break;
        }
        Result<GoogleOAuthTokens> tokens = co_await browser->authenticate(startURL.value());
        if (!self) {
            co_return;
        }
        if (!tokens) {
            failure = tokens.error();
            break;
        }
        Result<AuthSession> session = co_await backend->completeGoogleSignIn(tokens.value(), deviceID);
        if (!self) {
            co_return;
        }
        if (!session) {
            failure = session.error();
            break;
        }
        const Result<void> saved = store->saveSession(session.value());
        if (!saved) {
            failure = saved.error();
            break;
        }
        Result<QString> apiKey = co_await backend->fetchAPIKey(session.value().accessToken);
        if (!self) {
            co_return;
        }
        if (!apiKey) {
            failure = apiKey.error();
            break;
        }
        storeKey(apiKey.value(), false);
        Result<QString> deepgramKey = co_await backend->fetchDeepgramKey(session.value().accessToken);
        if (!self) {
            co_return;
        }
        if (deepgramKey) {
            storeKey(deepgramKey.value(), true);
        } else {
            log().info(u"Deepgram key not available: %1", {pub(deepgramKey.error().description)});
        }
        setSignedIn(true);
        setSignedInEmail(session.value().email);
        syncAPIKeyStatus();
    } while (false);

    if (failure) {
        // A sign-in the user abandoned is not an error to show.
        if (isSignInCancellation(*failure)) {
            setAuthStatusMessage(std::nullopt);
        } else {
            log().error(u"Sign-in failed: %1", {pub(failure->description)});
            setAuthStatusMessage(failure->description);
        }
    }
    setSigningIn(false);
}

void MenuBarController::cancelSignIn()
{
    if (m_isSigningIn && m_cancelGoogleSignIn) {
        m_cancelGoogleSignIn();
    }
}

void MenuBarController::handleCallbackURL(const QString& url)
{
    if (m_callbackURLHandler) {
        m_callbackURLHandler(url);
    }
}

void MenuBarController::signOut()
{
    if (Result<void> cleared = m_sessionStore->clearSession(); !cleared) {
        log().error(u"Session file could not be removed: %1", {pub(cleared.error().description)});
    }
    m_inMemoryKeyProvider->setKey(QString());
    m_deepgramKeyStore->setKey(QString());
    setSignedIn(false);
    setSignedInEmail(std::nullopt);
    setAuthStatusMessage(std::nullopt);
    syncAPIKeyStatus();
}

// ---- Provider ----

void MenuBarController::setTranscriptionProvider(const QString& provider)
{
    if (const auto parsed = transcriptionProviderFromRaw(provider)) {
        setTranscriptionProvider(*parsed);
    }
}

void MenuBarController::setTranscriptionProvider(TranscriptionProvider provider)
{
    if (provider == m_selectedProvider) {
        return;
    }
    setSelectedProvider(provider);
    m_appDefaults->setValue(QLatin1String(providerPreferenceKey), rawValue(provider));
    m_appDefaults->sync();

    const AppConfig config = loadConfig(provider);
    DictationCoordinator::Parameters parts;
    parts.config = config;
    m_freshServices(parts);

    // A recording running now belongs to the coordinator being dropped: stop it and delete its
    // file rather than leave the microphone open with nobody to finish it.
    std::shared_ptr<DictationCoordinating> old = std::move(m_coordinator);
    retireCoordinator(std::move(old));
    if (m_dictationState.is(DictationState::Kind::recording)) {
        const DictationState from = m_dictationState;
        setDictationState(DictationState::idle());
        handleStateTransition(from, m_dictationState);
    }

    assembleCoordinator(provider, config, std::move(parts));
    syncAPIKeyStatus();
}

QCoro::Task<void> MenuBarController::retireCoordinator(std::shared_ptr<DictationCoordinating> coordinator)
{
    if (coordinator) {
        co_await coordinator->abandonRecording();
    }
}

// ---- Permissions ----

void MenuBarController::prepareMicrophonePermissionOnSetupOpen()
{
    prepareMicrophonePermissionOnSetupOpenIfNeeded();
}

QCoro::Task<void> MenuBarController::prepareMicrophonePermissionOnSetupOpenIfNeeded()
{
    if (m_isPreparingInitialMicrophonePrompt) {
        co_return;
    }
    setPreparingInitialMicrophonePrompt(true);
    refreshPermissions();
    if (m_permissionSnapshot.microphone != PermissionState::notDetermined ||
        m_appDefaults->value(m_initialMicrophonePromptAttemptKey, false).toBool()) {
        setPreparingInitialMicrophonePrompt(false);
        co_return;
    }
    m_appDefaults->setValue(m_initialMicrophonePromptAttemptKey, true);
    m_appDefaults->sync();

    QPointer<MenuBarController> self(this);
    auto permissions = m_permissionService;
    co_await permissions->requestMicrophoneAccess();
    if (!self) {
        co_return;
    }
    refreshPermissions();
    setPreparingInitialMicrophonePrompt(false);
}

void MenuBarController::testPermissions()
{
    testPermissionsTask();
}

QCoro::Task<void> MenuBarController::testPermissionsTask()
{
    QPointer<MenuBarController> self(this);
    auto permissions = m_permissionService;
    co_await permissions->requestMicrophoneAccess();
    if (!self) {
        co_return;
    }
    permissions->requestAccessibilityAccess();
    permissions->requestInputMonitoringAccess();
    refreshPermissions();
}

void MenuBarController::requestMicrophoneAccess()
{
    [](QPointer<MenuBarController> self, std::shared_ptr<PermissionProviding> permissions) -> QCoro::Task<void> {
        co_await permissions->requestMicrophoneAccess();
        if (self) {
            self->refreshPermissions();
        }
    }(QPointer<MenuBarController>(this), m_permissionService);
}

void MenuBarController::refreshPermissions()
{
    setPermissionSnapshot(m_permissionService->snapshot());
    syncAPIKeyStatus();
}

void MenuBarController::openSystemSettings(const QString& pane)
{
    static const QStringList panes{QStringLiteral("microphone"), QStringLiteral("accessibility"),
                                   QStringLiteral("inputMonitoring")};
    if (!panes.contains(pane)) {
        return;
    }
    m_settingsOpener(pane);
}

void MenuBarController::showConfiguration()
{
    m_configurationPresenter->show(this);
}

void MenuBarController::closeConfiguration()
{
    m_configurationPresenter->close();
}

// ---- Dictation presentation ----

QCoro::Task<void> MenuBarController::handleFnEvent(FnKeyEvent event)
{
    QPointer<MenuBarController> self(this);
    // Events after a provider switch go to the coordinator current when they are handled; the
    // one in use is kept alive for the call even if a switch drops it meanwhile.
    std::shared_ptr<DictationCoordinating> coordinator = m_coordinator;
    if (event == FnKeyEvent::released) {
        co_await coordinator->handleFnReleased();
    } else if (canStartDictationFromCurrentState()) {
        co_await coordinator->handleFnPressed();
    }
    if (!self) {
        co_return;
    }
    refreshPermissions();
}

bool MenuBarController::canStartDictationFromCurrentState()
{
    if (m_selectedProvider == TranscriptionProvider::deepgram) {
        if (m_deepgramKeyStore->currentDeepgramKey().isEmpty()) {
            m_notifier->notify(QStringLiteral("Vocalith"), QStringLiteral("Deepgram API key is not configured."));
            return false;
        }
        return true;
    }
    if (isBlank(m_config.keyProvider ? m_config.keyProvider() : QString())) {
        m_notifier->notify(QStringLiteral("Vocalith"), QStringLiteral("Sign in with Google to start dictating."));
        return false;
    }
    return true;
}

void MenuBarController::applyPublishedState(const DictationState& state)
{
    const DictationState old = m_dictationState;
    setDictationState(state);
    handleStateTransition(old, state);
}

void MenuBarController::applyPublishedEvent(const DictationEvent& event)
{
    if (!event.clipboardFallbackNotice.isEmpty()) {
        showTransientHUDMessage(event.clipboardFallbackNotice);
    }
}

void MenuBarController::handleStateTransition(const DictationState& from, const DictationState& to)
{
    const auto startRecordingPresentation = [&] {
        cancelHUDMessage();
        m_chimeService->playChime();
        m_hudController->setMode(to.mode == RecordingSessionMode::editCommand ? RecordingHUDMode::recordingEditCommand()
                                                                              : RecordingHUDMode::recording());
        m_hudController->update(restingLevel);
        m_hudController->show();
        startMeterPolling();
    };
    const auto showWorkingMode = [&] {
        m_hudController->setMode(to.is(DictationState::Kind::editing) ? RecordingHUDMode::editing()
                                                                      : RecordingHUDMode::transcribing());
        m_hudController->show();
    };

    const bool toRecording = to.is(DictationState::Kind::recording);
    if (from.is(DictationState::Kind::recording)) {
        if (isWorking(to)) {
            stopMeter();
            showWorkingMode();
        } else if (isResting(to)) {
            stopMeter();
            m_hudController->hide();
        }
    } else if (isWorking(from)) {
        if (toRecording) {
            startRecordingPresentation();
        } else if (isWorking(to)) {
            if (from.kind != to.kind) {
                showWorkingMode();
            }
        } else {
            m_hudController->hide();
        }
    } else {  // resting
        if (toRecording) {
            startRecordingPresentation();
        } else if (isWorking(to)) {
            cancelHUDMessage();
            showWorkingMode();
        }
    }
}

void MenuBarController::showTransientHUDMessage(const QString& message)
{
    cancelHUDMessage();
    m_hudController->setMode(RecordingHUDMode::message(message));
    m_hudController->show();
    m_hudMessageTimer->start();
}

void MenuBarController::hudMessageExpired()
{
    // While a dictation runs it owns the HUD.
    if (m_dictationState.is(DictationState::Kind::recording) || isWorking(m_dictationState)) {
        return;
    }
    m_hudController->hide();
}

void MenuBarController::cancelHUDMessage()
{
    m_hudMessageTimer->stop();
}

void MenuBarController::startMeterPolling()
{
    stopMeter();
    m_meterTimer->start();
    // The first reading comes as soon as the loop runs, then one every period.
    QMetaObject::invokeMethod(this, &MenuBarController::meterTick, Qt::QueuedConnection);
}

void MenuBarController::stopMeter()
{
    m_meterTimer->stop();
    m_smoothedLevel = restingLevel;
}

void MenuBarController::meterTick()
{
    if (!m_meterTimer->isActive()) {
        return;  // stopped between scheduling and running
    }
    AudioCapturing* source = m_streamingAudioCapture ? m_streamingAudioCapture.get() : m_audioCapture.get();
    const std::optional<float> reading = source ? source->currentNormalizedInputLevel() : std::nullopt;
    const float level = reading && *reading > 0.0f ? std::min(*reading, 1.0f) : 0.0f;
    m_smoothedLevel = 0.65f * level + 0.35f * m_smoothedLevel;
    m_hudController->update(m_smoothedLevel);
}

}  // namespace vocalith
