#include "ControllerDoubles.h"

#include "account/DeepgramKeyStore.h"
#include "account/GoogleSignInService.h"
#include "account/InMemoryAPIKeyProvider.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace vocalith;
using namespace vocalith::test;

namespace {

// Forwards to a fake the test keeps after the controller has dropped the coordinator.
class CoordinatorHandle : public DictationCoordinating {
public:
    explicit CoordinatorHandle(std::shared_ptr<FakeCoordinator> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<void> handleFnPressed() override { return m_inner->handleFnPressed(); }
    QCoro::Task<void> handleFnReleased() override { return m_inner->handleFnReleased(); }
    QCoro::Task<void> abandonRecording() override { return m_inner->abandonRecording(); }

private:
    std::shared_ptr<FakeCoordinator> m_inner;
};

class MenuBarControllerTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    std::unique_ptr<QSettings> defaults;
    InMemoryAPIKeyProvider openAIKeys;
    DeepgramKeyStore deepgramKeys;
    FakeDeviceIdentity device;
    std::shared_ptr<FakePermissionService> permissions = std::make_shared<FakePermissionService>();
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    std::shared_ptr<FakeFnMonitor> monitor = std::make_shared<FakeFnMonitor>();
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    std::shared_ptr<FakeHUD> hud = std::make_shared<FakeHUD>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::shared_ptr<FakeChime> chime = std::make_shared<FakeChime>();
    std::shared_ptr<FakeSessionStore> sessions = std::make_shared<FakeSessionStore>();
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::vector<CoordinatorAssembly> assemblies;
    std::vector<std::shared_ptr<FakeCoordinator>> coordinators;
    std::vector<std::shared_ptr<FakeCapture>> streamingCaptures;
    QStringList openedPanes;
    int signInCancels = 0;

    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        // Nothing here may touch the real user's files.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            qputenv(name, scratch.path().toLocal8Bit());
        }
        defaults = std::make_unique<QSettings>(scratch.filePath(QStringLiteral("prefs.conf")), QSettings::IniFormat);
        sessions->journal = &backend->journal;
    }

    MenuBarDependencies dependencies(bool autoStart = false)
    {
        MenuBarDependencies d;
        d.inMemoryKeyProvider = &openAIKeys;
        d.deepgramKeyStore = &deepgramKeys;
        d.deviceIdentity = &device;
        d.sessionStore = sessions;
        d.backendAuthClient = backend;
        d.googleSignInService = browser;
        d.cancelGoogleSignIn = [this] { ++signInCancels; };
        d.callbackURLHandler = [](const QString&) {};
        d.configurationPresenter = presenter;
        d.appDefaults = defaults.get();
        d.permissionService = permissions;
        d.notifier = notifier;
        d.fnMonitor = monitor;
        d.audioCapture = capture;
        d.chimeService = chime;
        d.hudController = hud;
        d.coordinatorFactory = [this](CoordinatorAssembly assembly) -> std::unique_ptr<DictationCoordinating> {
            assemblies.push_back(assembly);
            coordinators.push_back(std::make_shared<FakeCoordinator>());
            return std::make_unique<CoordinatorHandle>(coordinators.back());
        };
        d.providerServices = [this](CoordinatorAssembly& assembly) {
            if (assembly.provider == TranscriptionProvider::deepgram) {
                streamingCaptures.push_back(std::make_shared<FakeCapture>());
                assembly.parameters.streamingAudioCapture = streamingCaptures.back();
            }
        };
        d.freshServices = [](DictationCoordinator::Parameters&) {};
        d.settingsOpener = [this](const QString& pane) { openedPanes << pane; };
        d.autoStart = autoStart;
        return d;
    }

    std::unique_ptr<MenuBarController> makeController(bool autoStart = false)
    {
        return std::make_unique<MenuBarController>(dependencies(autoStart));
    }

    // Publishes a state the way the coordinator does: from its own thread, waiting until the
    // controller has presented it.
    void publishFromCoordinatorThread(const DictationState& state)
    {
        QThread worker;
        worker.start();
        HopContext context;  // a hand-over the race checker can follow, unlike a plain queued call
        context.moveToThread(&worker);
        std::atomic<bool> done{false};
        auto callback = assemblies.back().parameters.stateDidChange;
        context.post([&] {
            [](auto cb, DictationState s, std::atomic<bool>* flag) -> QCoro::Task<void> {
                const QThread* before = QThread::currentThread();
                co_await cb(s);
                // The coordinator must continue on its own thread.
                EXPECT_EQ(before, QThread::currentThread());
                *flag = true;
            }(callback, state, &done);
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        worker.quit();
        worker.wait();
    }

    void publish(const DictationState& state) { QCoro::waitFor(assemblies.back().parameters.stateDidChange(state)); }
};

DictationState recordingState(RecordingSessionMode mode = RecordingSessionMode::dictation)
{
    return DictationState::recording(QDateTime::currentDateTimeUtc(), mode);
}

// ---- Construction and start-up ----

TEST_F(MenuBarControllerTest, StoredProviderChoosesTheCoordinatorParts)
{
    struct Case {
        std::optional<QString> stored;
        TranscriptionProvider expected;
    };
    const Case cases[] = {
        {std::nullopt, TranscriptionProvider::openAI},
        {QStringLiteral("openai"), TranscriptionProvider::openAI},
        {QStringLiteral("deepgram"), TranscriptionProvider::deepgram},
        {QStringLiteral("Deepgram"), TranscriptionProvider::openAI},
        {QStringLiteral("OPENAI"), TranscriptionProvider::openAI},
        {QStringLiteral(""), TranscriptionProvider::openAI},
        {QStringLiteral("whisper"), TranscriptionProvider::openAI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        defaults->remove(QStringLiteral("Vocalith.TranscriptionProvider"));
        if (c.stored) {
            defaults->setValue(QStringLiteral("Vocalith.TranscriptionProvider"), *c.stored);
        }
        assemblies.clear();
        auto controller = makeController();
        ASSERT_EQ(assemblies.size(), 1u);
        const CoordinatorAssembly& a = assemblies.front();
        EXPECT_EQ(controller->provider().selectedProvider(), c.expected);
        EXPECT_EQ(a.provider, c.expected);
        EXPECT_EQ(a.parameters.config.provider, c.expected);
        if (c.expected == TranscriptionProvider::deepgram) {
            ASSERT_NE(controller->dictation().streamingAudioCapture(), nullptr);
            EXPECT_EQ(a.parameters.streamingAudioCapture.get(), controller->dictation().streamingAudioCapture());
            EXPECT_EQ(a.parameters.audioCapture.get(),
                      static_cast<AudioCapturing*>(controller->dictation().streamingAudioCapture()));
        } else {
            EXPECT_EQ(controller->dictation().streamingAudioCapture(), nullptr);
            EXPECT_EQ(a.parameters.streamingAudioCapture, nullptr);
            EXPECT_EQ(a.parameters.streamingClient, nullptr);
            EXPECT_EQ(a.parameters.audioCapture, capture);
        }
        EXPECT_DOUBLE_EQ(a.parameters.minimumPressDuration, 0.15);
        EXPECT_EQ(a.parameters.errorDisplayDuration, 1'200'000'000u);
    }
}

TEST_F(MenuBarControllerTest, StartUpRunsOnceAfterConstructionAndRestoresTheSession)
{
    sessions->stored = sessionExpiringIn(3600);
    auto controller = makeController(/*autoStart=*/true);
    // Deferred: nothing has started while the constructor's caller still runs.
    EXPECT_EQ(presenter->shows, 0);
    EXPECT_EQ(monitor->starts, 0);

    ASSERT_TRUE(waitUntil([&] { return controller->account().isSignedIn(); }));
    EXPECT_EQ(presenter->shows, 1);
    EXPECT_EQ(monitor->starts, 1);
    EXPECT_EQ(notifier->authorizationRequests, 1);
    EXPECT_FALSE(controller->permissions().hasMonitorError());
    EXPECT_TRUE(controller->permissions().hasRequiredPermissions());

    controller->startIfNeeded();
    drainEvents();
    EXPECT_EQ(presenter->shows, 1);
    EXPECT_EQ(monitor->starts, 1);
    EXPECT_EQ(notifier->authorizationRequests, 1);
    EXPECT_EQ(sessions->loads, 1);
}

TEST_F(MenuBarControllerTest, MonitorFailureShowsTheErrorForTheWholeRun)
{
    monitor->startError = rejection(QStringLiteral("Input Monitoring permission is required."));
    auto controller = makeController();
    controller->startIfNeeded();

    EXPECT_EQ(controller->permissions().monitorErrorMessage(),
              QStringLiteral("Input Monitoring permission is required."));
    EXPECT_EQ(controller->dictation().dictationStateName(), QStringLiteral("error"));
    EXPECT_EQ(controller->dictation().menuIconName(), QStringLiteral("exclamationmark.triangle.fill"));
    EXPECT_EQ(notifier->notifications,
              QStringList{QStringLiteral("Vocalith Error|Input Monitoring permission is required.")});
    EXPECT_EQ(presenter->shows, 1);

    // All three permissions granted later still do not make it ready: the monitor is not retried.
    controller->permissions().refreshPermissions();
    EXPECT_FALSE(controller->permissions().hasRequiredPermissions());
    EXPECT_EQ(monitor->starts, 1);

    // The next state the coordinator publishes replaces the error.
    publish(DictationState::idle());
    EXPECT_EQ(controller->dictation().menuIconName(), QStringLiteral("waveform"));
}

TEST_F(MenuBarControllerTest, MenuIconAndStatusFollowTheState)
{
    auto controller = makeController();
    const std::pair<DictationState, const char*> icons[] = {
        {DictationState::idle(), "waveform"},
        {recordingState(), "waveform.circle.fill"},
        {recordingState(RecordingSessionMode::editCommand), "waveform.circle.fill"},
        {DictationState::transcribing(), "waveform.circle"},
        {DictationState::editing(), "sparkles"},
        {DictationState::inserting(), "keyboard"},
        {DictationState::error(QStringLiteral("x")), "exclamationmark.triangle.fill"},
    };
    for (const auto& [state, icon] : icons) {
        publish(state);
        EXPECT_EQ(controller->dictation().menuIconName(), QLatin1String(icon));
    }

    EXPECT_EQ(controller->configuration().statusText(), QStringLiteral("Sign-in required"));
    openAIKeys.setKey(QStringLiteral("sk"));
    controller->account().syncAPIKeyStatus();
    EXPECT_EQ(controller->configuration().statusText(), QStringLiteral("Ready"));
    permissions->current.accessibility = PermissionState::denied;
    controller->permissions().refreshPermissions();
    EXPECT_EQ(controller->configuration().statusText(), QStringLiteral("Not enough permissions"));
    EXPECT_EQ(controller->permissions().permissionSnapshotMap().value(QStringLiteral("accessibility")).toString(),
              QStringLiteral("denied"));
}

// ---- Session restore ----

TEST_F(MenuBarControllerTest, RestoreRefreshesOnlySessionsAboutToExpire)
{
    struct Case {
        qint64 expiresIn;
        bool refreshes;
    };
    for (const Case& c : {Case{31, false}, Case{30, true}, Case{-600, true}}) {
        SCOPED_TRACE(c.expiresIn);
        sessions->stored = sessionExpiringIn(c.expiresIn);
        sessions->saves.clear();
        backend->journal.clear();
        auto controller = makeController();
        QCoro::waitFor(controller->account().restoreSessionOnLaunch());

        EXPECT_TRUE(controller->account().isSignedIn());
        if (c.refreshes) {
            // The refreshed session is saved before the keys are fetched with its token.
            EXPECT_EQ(backend->journal, (QStringList{"refresh", "save", "apiKey", "deepgramKey"}));
            EXPECT_EQ(backend->lastAccessTokenForKeys, QStringLiteral("refreshed-access"));
            EXPECT_EQ(controller->account().signedInEmail(), QStringLiteral("refreshed@example.com"));
        } else {
            EXPECT_EQ(backend->journal, (QStringList{"apiKey", "deepgramKey"}));
            EXPECT_EQ(backend->lastAccessTokenForKeys, QStringLiteral("stored-access"));
            EXPECT_EQ(controller->account().signedInEmail(), QStringLiteral("stored@example.com"));
        }
        // Keys are stored trimmed.
        EXPECT_EQ(openAIKeys.currentAPIKey(), QStringLiteral("sk-openai"));
        EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QStringLiteral("dg-key"));
        EXPECT_TRUE(controller->account().apiKeyConfigured());
    }
}

TEST_F(MenuBarControllerTest, RestoreFailuresAreReportedAndKeepTheSessionFile)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"refresh rejected", [&] { backend->refreshError = rejection(QStringLiteral("HTTP 401: expired")); },
         "Session restore failed: HTTP 401: expired"},
        {"save fails", [&] { sessions->saveError = rejection(QStringLiteral("Could not write")); },
         "Session restore failed: Could not write"},
        {"key fetch fails", [&] { backend->apiKeyError = rejection(QStringLiteral("No key")); },
         "Session restore failed: No key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AuthSession expired = sessionExpiringIn(-5);
        sessions->stored = expired;
        sessions->saveError.reset();
        backend->refreshError.reset();
        backend->apiKeyError.reset();
        c.arrange();
        auto controller = makeController();
        QCoro::waitFor(controller->account().restoreSessionOnLaunch());
        EXPECT_FALSE(controller->account().isSignedIn());
        EXPECT_EQ(controller->account().authStatusMessage(), QLatin1String(c.message));
        EXPECT_EQ(sessions->clears, 0);
        EXPECT_TRUE(sessions->stored.has_value());
    }
}

TEST_F(MenuBarControllerTest, RestoreWithoutDeepgramKeyStillSignsIn)
{
    sessions->stored = sessionExpiringIn(3600);
    backend->deepgramKeyError = rejection(QStringLiteral("no deepgram"));
    auto controller = makeController();
    QCoro::waitFor(controller->account().restoreSessionOnLaunch());
    EXPECT_TRUE(controller->account().isSignedIn());
    EXPECT_FALSE(controller->account().hasAuthStatusMessage());
    EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QString());
}

TEST_F(MenuBarControllerTest, NoStoredSessionChangesNothing)
{
    auto controller = makeController();
    QCoro::waitFor(controller->account().restoreSessionOnLaunch());
    EXPECT_FALSE(controller->account().isSignedIn());
    EXPECT_FALSE(controller->account().hasAuthStatusMessage());
    EXPECT_TRUE(backend->journal.isEmpty());
}

// ---- Sign-in and sign-out ----

TEST_F(MenuBarControllerTest, SignInStoresTheSessionAndKeys)
{
    auto controller = makeController();
    controller->account().signInWithGoogle();
    ASSERT_TRUE(waitUntil([&] { return !controller->account().isSigningIn(); }));
    EXPECT_TRUE(controller->account().isSignedIn());
    EXPECT_EQ(controller->account().signedInEmail(), QStringLiteral("signed@example.com"));
    EXPECT_EQ(backend->lastDeviceID, QStringLiteral("device-1"));
    ASSERT_EQ(sessions->saves.size(), 1u);
    EXPECT_EQ(sessions->saves.front().accessToken, QStringLiteral("signed-access"));
    EXPECT_EQ(openAIKeys.currentAPIKey(), QStringLiteral("sk-openai"));
    EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QStringLiteral("dg-key"));
    EXPECT_TRUE(controller->account().apiKeyConfigured());
    EXPECT_FALSE(controller->account().hasAuthStatusMessage());
}

TEST_F(MenuBarControllerTest, SignInFailuresAndCancellation)
{
    struct Case {
        const char* name;
        std::optional<Error> browserError;
        std::optional<Error> completeError;
        std::optional<QString> message;
    };
    const Case cases[] = {
        {"cancelled in the browser", makeGoogleSignInError(GoogleSignInError::cancelled), std::nullopt, std::nullopt},
        {"browser did not start", makeGoogleSignInError(GoogleSignInError::browserSessionFailedToStart), std::nullopt,
         makeGoogleSignInError(GoogleSignInError::browserSessionFailedToStart).description},
        {"backend refuses", std::nullopt, rejection(QStringLiteral("HTTP 500: down")),
         QStringLiteral("HTTP 500: down")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        browser->outcomeError = c.browserError;
        backend->completeError = c.completeError;
        auto controller = makeController();
        controller->account().signInWithGoogle();
        ASSERT_TRUE(waitUntil([&] { return !controller->account().isSigningIn(); }));
        EXPECT_FALSE(controller->account().isSignedIn());
        EXPECT_EQ(controller->account().hasAuthStatusMessage(), c.message.has_value());
        EXPECT_EQ(controller->account().authStatusMessage(), c.message.value_or(QString()));
    }
}

TEST_F(MenuBarControllerTest, OneSignInAtATimeAndCancelReachesTheBrowser)
{
    backend->beginGate.open = false;
    auto controller = makeController();
    controller->account().signInWithGoogle();
    EXPECT_TRUE(controller->account().isSigningIn());
    controller->account().signInWithGoogle();
    drainEvents();
    EXPECT_EQ(backend->journal.count(QStringLiteral("begin")), 1);

    controller->account().cancelSignIn();
    EXPECT_EQ(signInCancels, 1);

    backend->beginGate.open = true;
    ASSERT_TRUE(waitUntil([&] { return !controller->account().isSigningIn(); }));
    controller->account().cancelSignIn();  // nothing waits any more
    EXPECT_EQ(signInCancels, 1);
}

TEST_F(MenuBarControllerTest, SignOutClearsKeysAndRefusesDictation)
{
    sessions->stored = sessionExpiringIn(3600);
    auto controller = makeController();
    QCoro::waitFor(controller->account().restoreSessionOnLaunch());
    ASSERT_TRUE(controller->account().apiKeyConfigured());

    controller->account().signOut();
    EXPECT_FALSE(controller->account().isSignedIn());
    EXPECT_EQ(controller->account().signedInEmail(), QString());
    EXPECT_FALSE(controller->account().apiKeyConfigured());
    EXPECT_EQ(sessions->clears, 1);
    EXPECT_EQ(openAIKeys.currentAPIKey(), QString());
    EXPECT_EQ(deepgramKeys.currentDeepgramKey(), QString());

    QCoro::waitFor(controller->dictation().handleFnEvent(FnKeyEvent::pressed));
    EXPECT_EQ(coordinators.back()->presses, 0);
    EXPECT_EQ(notifier->notifications.last(), QStringLiteral("Vocalith|Sign in with Google to start dictating."));
}

// ---- Fn handling ----

TEST_F(MenuBarControllerTest, PressIsRefusedWithoutTheProvidersKey)
{
    struct Case {
        TranscriptionProvider provider;
        QString openAIKey;
        QString deepgramKey;
        const char* refusal;  // nullptr: allowed
    };
    const Case cases[] = {
        {TranscriptionProvider::openAI, QString(), QString(), "Vocalith|Sign in with Google to start dictating."},
        {TranscriptionProvider::openAI, QStringLiteral(" \n"), QString(),
         "Vocalith|Sign in with Google to start dictating."},
        {TranscriptionProvider::openAI, QStringLiteral("sk"), QString(), nullptr},
        {TranscriptionProvider::deepgram, QStringLiteral("sk"), QString(),
         "Vocalith|Deepgram API key is not configured."},
        {TranscriptionProvider::deepgram, QString(), QStringLiteral("dg"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal ? c.refusal : "allowed");
        defaults->setValue(QStringLiteral("Vocalith.TranscriptionProvider"), rawValue(c.provider));
        openAIKeys.setKey(c.openAIKey);
        deepgramKeys.setKey(c.deepgramKey);
        notifier->notifications.clear();
        chime->plays = 0;
        auto controller = makeController();

        // The key monitor's callback is what delivers events.
        monitor->handler(FnKeyEvent::pressed);
        monitor->handler(FnKeyEvent::released);
        ASSERT_TRUE(waitUntil([&] { return coordinators.back()->releases == 1; }));
        EXPECT_EQ(coordinators.back()->presses, c.refusal ? 0 : 1);
        EXPECT_EQ(notifier->notifications, c.refusal ? QStringList{QLatin1String(c.refusal)} : QStringList{});
        EXPECT_EQ(controller->dictation().dictationStateName(), QStringLiteral("idle"));
        EXPECT_EQ(chime->plays, 0);
    }
}

TEST_F(MenuBarControllerTest, FnEventsRefreshPermissions)
{
    openAIKeys.setKey(QStringLiteral("sk"));
    auto controller = makeController();
    permissions->current.microphone = PermissionState::denied;
    QCoro::waitFor(controller->dictation().handleFnEvent(FnKeyEvent::pressed));
    EXPECT_EQ(controller->permissions().currentPermissionSnapshot().microphone, PermissionState::denied);
}

// ---- Presentation of the coordinator's states ----

TEST_F(MenuBarControllerTest, RecordingPresentationAndMeter)
{
    auto controller = makeController();
    capture->level = 1.7f;  // above 1 counts as 1
    publishFromCoordinatorThread(recordingState());

    EXPECT_EQ(chime->plays, 1);
    EXPECT_EQ(hud->calls.mid(0, 3), (QStringList{"mode:recording", "level", "show"}));
    EXPECT_FLOAT_EQ(hud->levels.front(), 0.08f);
    EXPECT_TRUE(controller->dictation().isMeterRunning());

    ASSERT_TRUE(waitUntil([&] { return hud->levels.size() >= 3; }));
    EXPECT_FLOAT_EQ(hud->levels[1], 0.65f * 1.0f + 0.35f * 0.08f);
    EXPECT_FLOAT_EQ(hud->levels[2], 0.65f * 1.0f + 0.35f * hud->levels[1]);

    // No reading, or a negative one, decays towards 0.
    for (std::optional<float> reading : {std::optional<float>(), std::optional<float>(-0.5f)}) {
        capture->level = reading;
        const size_t before = hud->levels.size();
        ASSERT_TRUE(waitUntil([&] { return hud->levels.size() >= before + 1; }));
        EXPECT_FLOAT_EQ(hud->levels[before], 0.35f * hud->levels[before - 1]);
    }

    publishFromCoordinatorThread(DictationState::transcribing());
    EXPECT_FALSE(controller->dictation().isMeterRunning());
    EXPECT_FLOAT_EQ(controller->dictation().smoothedLevel(), 0.08f);
    EXPECT_EQ(hud->calls.mid(hud->calls.size() - 2), (QStringList{"mode:transcribing", "show"}));

    // Stopped means stopped: no further readings while idle.
    publish(DictationState::idle());
    const int reads = capture->levelReads;
    QThread::msleep(150);
    drainEvents();
    EXPECT_EQ(capture->levelReads, reads);
}

TEST_F(MenuBarControllerTest, HUDFollowsTheWholeSession)
{
    auto controller = makeController();
    publish(recordingState(RecordingSessionMode::editCommand));
    EXPECT_EQ(hud->calls.first(), QStringLiteral("mode:recordingEditCommand"));

    hud->calls.clear();
    publish(DictationState::transcribing());
    publish(DictationState::editing());
    publish(DictationState::editing());
    publish(DictationState::inserting());
    publish(DictationState::idle());
    EXPECT_EQ(hud->calls, (QStringList{"mode:transcribing", "show", "mode:editing", "show", "hide"}));
    EXPECT_EQ(chime->plays, 1);
}

TEST_F(MenuBarControllerTest, ShortPressAndErrorsHideTheHUD)
{
    auto controller = makeController();
    publish(recordingState());
    hud->calls.clear();
    publish(DictationState::idle());
    EXPECT_EQ(hud->calls, QStringList{"hide"});
    EXPECT_FALSE(controller->dictation().isMeterRunning());
    EXPECT_FLOAT_EQ(controller->dictation().smoothedLevel(), 0.08f);

    publish(recordingState());
    publish(DictationState::transcribing());
    hud->calls.clear();
    publish(DictationState::error(QStringLiteral("API error: boom")));
    EXPECT_EQ(hud->calls, QStringList{"hide"});
    EXPECT_EQ(controller->dictation().dictationErrorMessage(), QStringLiteral("API error: boom"));
    EXPECT_EQ(chime->plays, 2);
}

TEST_F(MenuBarControllerTest, ClipboardNoticeIsShownThenHidden)
{
    auto controller = makeController();
    publish(DictationState::inserting());
    QCoro::waitFor(
        assemblies.back().parameters.eventDidOccur(DictationEvent::clipboardFallback(QStringLiteral("Copied"))));
    EXPECT_EQ(hud->calls, (QStringList{"mode:message=Copied", "show"}));
    EXPECT_TRUE(controller->dictation().hasPendingHUDMessage());

    publish(DictationState::idle());
    ASSERT_TRUE(waitUntil([&] { return hud->calls.size() == 3; }));
    EXPECT_EQ(hud->calls.last(), QStringLiteral("hide"));

    // A recording that starts within the message's time keeps the HUD.
    QCoro::waitFor(
        assemblies.back().parameters.eventDidOccur(DictationEvent::clipboardFallback(QStringLiteral("Again"))));
    publish(recordingState());
    EXPECT_FALSE(controller->dictation().hasPendingHUDMessage());
    const int hides = hud->count(QStringLiteral("hide"));
    QThread::msleep(2300);
    drainEvents();
    EXPECT_EQ(hud->count(QStringLiteral("hide")), hides);
}

TEST_F(MenuBarControllerTest, LateCallbacksAfterTheControllerIsGoneDoNothing)
{
    auto controller = makeController();
    CoordinatorAssembly assembly = assemblies.back();
    controller.reset();
    publishFromCoordinatorThread(recordingState());
    QCoro::waitFor(assembly.parameters.eventDidOccur(DictationEvent::clipboardFallback(QStringLiteral("x"))));
    EXPECT_TRUE(hud->calls.isEmpty());
    EXPECT_FALSE(static_cast<bool>(monitor->handler));
}

TEST_F(MenuBarControllerTest, QuitWhileRecordingStopsEverything)
{
    auto controller = makeController();
    publish(recordingState());
    controller->quitApp();
    EXPECT_FALSE(controller->dictation().isMeterRunning());
    EXPECT_EQ(hud->calls.last(), QStringLiteral("hide"));
    EXPECT_EQ(monitor->stops, 1);
}

// ---- Provider switch ----

TEST_F(MenuBarControllerTest, ProviderSwitchRebuildsTheCoordinatorAndPersists)
{
    auto controller = makeController();
    ASSERT_EQ(assemblies.size(), 1u);

    controller->provider().select(TranscriptionProvider::openAI);
    EXPECT_EQ(assemblies.size(), 1u);
    EXPECT_FALSE(defaults->contains(QStringLiteral("Vocalith.TranscriptionProvider")));

    controller->provider().setTranscriptionProvider(QStringLiteral("deepgram"));
    ASSERT_EQ(assemblies.size(), 2u);
    EXPECT_EQ(controller->provider().selectedProviderName(), QStringLiteral("deepgram"));
    EXPECT_NE(controller->dictation().streamingAudioCapture(), nullptr);
    EXPECT_EQ(assemblies.back().parameters.config.provider, TranscriptionProvider::deepgram);
    EXPECT_EQ(defaults->value(QStringLiteral("Vocalith.TranscriptionProvider")).toString(), QStringLiteral("deepgram"));

    // Events after the switch go to the new coordinator.
    deepgramKeys.setKey(QStringLiteral("dg"));
    QCoro::waitFor(controller->dictation().handleFnEvent(FnKeyEvent::pressed));
    EXPECT_EQ(coordinators[0]->presses, 0);
    EXPECT_EQ(coordinators[1]->presses, 1);

    controller->provider().setTranscriptionProvider(QStringLiteral("not-a-provider"));
    EXPECT_EQ(assemblies.size(), 2u);

    controller->provider().select(TranscriptionProvider::openAI);
    EXPECT_EQ(controller->dictation().streamingAudioCapture(), nullptr);

    // The choice survives a restart.
    controller->provider().select(TranscriptionProvider::deepgram);
    controller.reset();
    auto restarted = makeController();
    EXPECT_EQ(restarted->provider().selectedProvider(), TranscriptionProvider::deepgram);
}

TEST_F(MenuBarControllerTest, ProviderSwitchWhileRecordingAbandonsTheRecording)
{
    auto controller = makeController();
    publish(recordingState());
    ASSERT_TRUE(controller->dictation().isMeterRunning());

    controller->provider().select(TranscriptionProvider::deepgram);
    EXPECT_EQ(coordinators[0]->abandons, 1);
    EXPECT_EQ(controller->dictation().dictationStateName(), QStringLiteral("idle"));
    EXPECT_FALSE(controller->dictation().isMeterRunning());
    EXPECT_EQ(hud->calls.last(), QStringLiteral("hide"));

    // A switch while idle has nothing to abandon beyond asking.
    controller->provider().select(TranscriptionProvider::openAI);
    EXPECT_EQ(coordinators[1]->abandons, 1);
    EXPECT_EQ(hud->count(QStringLiteral("hide")), 1);
}

TEST_F(MenuBarControllerTest, APIKeyStatusFollowsProviderAndKeys)
{
    auto controller = makeController();
    EXPECT_FALSE(controller->account().apiKeyConfigured());
    deepgramKeys.setKey(QStringLiteral("dg"));
    controller->account().syncAPIKeyStatus();
    EXPECT_FALSE(controller->account().apiKeyConfigured());  // the Deepgram key counts only for Deepgram
    controller->provider().select(TranscriptionProvider::deepgram);
    EXPECT_TRUE(controller->account().apiKeyConfigured());
}

// ---- Permission flows ----

TEST_F(MenuBarControllerTest, InitialMicrophonePromptIsAttemptedOnce)
{
    permissions->current.microphone = PermissionState::notDetermined;
    auto controller = makeController();
    QCoro::waitFor(controller->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
    EXPECT_EQ(permissions->microphoneRequests, 1);
    EXPECT_TRUE(defaults->value(QStringLiteral("Vocalith.DidAttemptInitialMicrophonePrompt")).toBool());
    EXPECT_FALSE(controller->permissions().isPreparingInitialMicrophonePrompt());

    // Never answered: later openings do not ask again.
    QCoro::waitFor(controller->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
    auto another = makeController();
    QCoro::waitFor(another->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
    EXPECT_EQ(permissions->microphoneRequests, 1);
}

TEST_F(MenuBarControllerTest, InitialMicrophonePromptOnlyRefreshesWhenDecided)
{
    for (PermissionState state : {PermissionState::granted, PermissionState::denied}) {
        permissions->current.microphone = state;
        auto controller = makeController();
        const int before = permissions->snapshots;
        QCoro::waitFor(controller->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
        EXPECT_EQ(permissions->microphoneRequests, 0);
        EXPECT_GT(permissions->snapshots, before);
        EXPECT_FALSE(defaults->contains(QStringLiteral("Vocalith.DidAttemptInitialMicrophonePrompt")));
    }
}

TEST_F(MenuBarControllerTest, TestPermissionsAsksForAllThreeAndRefreshes)
{
    permissions->current = {PermissionState::denied, PermissionState::denied, PermissionState::denied};
    permissions->afterMicrophoneRequest =
        PermissionSnapshot{PermissionState::granted, PermissionState::granted, PermissionState::granted};
    auto controller = makeController();
    controller->permissions().testPermissions();
    ASSERT_TRUE(waitUntil([&] { return controller->permissions().hasRequiredPermissions(); }));
    EXPECT_EQ(permissions->microphoneRequests, 1);
    EXPECT_EQ(permissions->accessibilityRequests, 1);
    EXPECT_EQ(permissions->inputMonitoringRequests, 1);
}

TEST_F(MenuBarControllerTest, SettingsPanesAreOpenedByName)
{
    auto controller = makeController();
    for (const char* pane : {"microphone", "accessibility", "inputMonitoring", "../../etc", ""}) {
        controller->permissions().openSystemSettings(QLatin1String(pane));
    }
    EXPECT_EQ(openedPanes, (QStringList{"microphone", "accessibility", "inputMonitoring"}));
}

}  // namespace
