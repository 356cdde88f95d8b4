/*
 * Runs a real MenuBarController on fakes, so that a test can drive it from outside and read back
 * what reached each service. The fixture and the controller share the fakes: dependencies() passes
 * them in, and its factories append to the fixture's lists whatever the controller asks to have
 * built. The publish helpers call the callback kept in the newest assembly, so a controller must
 * exist before they are used. Preferences live in an INI file inside a temporary directory that
 * SetUp prepares, which lets a second controller in the same test find what the first one stored.
 */
#pragma once

#include "ControllerDoubles.h"

#include "account/DeepgramKeyStore.h"
#include "account/InMemoryAPIKeyProvider.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace vocalith::test {

// Forwards to a fake the test keeps after the controller has dropped the coordinator.
class CoordinatorHandle : public DictationCoordinating {
public:
    explicit CoordinatorHandle(std::shared_ptr<FakeCoordinator> inner) : m_inner(std::move(inner)) {}
    // The fake's task is passed on as it is, not awaited here, so the handle adds no suspension of
    // its own.
    QCoro::Task<void> handleFnPressed() override { return m_inner->handleFnPressed(); }
    QCoro::Task<void> handleFnReleased() override { return m_inner->handleFnReleased(); }
    QCoro::Task<void> abandonRecording() override { return m_inner->abandonRecording(); }

private:
    std::shared_ptr<FakeCoordinator> m_inner;
};

// The whole controller over doubles of every service: the parts are tested as the application
// wires them.
class MenuBarControllerFixture : public ::testing::Test {
protected:
    // Declared before defaults, hence destroyed after it: QSettings still writes pending changes
    // when it goes, and needs the directory then.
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
    // The factory adds one entry here and one to coordinators for each coordinator built, also
    // across several controllers in one test. The newest is therefore at back().
    std::vector<CoordinatorAssembly> assemblies;
    std::vector<std::shared_ptr<FakeCoordinator>> coordinators;
    // Grows for Deepgram assemblies only, so its indexes do not match those of the two lists
    // above.
    std::vector<std::shared_ptr<FakeCapture>> streamingCaptures;
    QStringList openedPanes;
    int signInCancels = 0;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running.
        ASSERT_TRUE(scratch.isValid());
        // Nothing here may touch the real user's files.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            // These variables belong to the whole process and are not restored; each test's SetUp
            // points them at its own directory.
            qputenv(name, scratch.path().toLocal8Bit());
        }
        defaults = std::make_unique<QSettings>(scratch.filePath(QStringLiteral("prefs.conf")), QSettings::IniFormat);
        sessions->journal = &backend->journal;
    }

    MenuBarDependencies dependencies(bool autoStart = false)
    {
        MenuBarDependencies d;
        // Borrowed pointers to the fixture's members, so the controller must be destroyed before
        // the fixture. A controller held in a local variable of the test is.
        d.inMemoryKeyProvider = &openAIKeys;
        d.deepgramKeyStore = &deepgramKeys;
        d.deviceIdentity = &device;
        d.sessionStore = sessions;
        d.backendAuthClient = backend;
        d.googleSignInService = browser;
        d.cancelGoogleSignIn = [this] { ++signInCancels; };
        d.callbackURLHandler = [](const QString&) { return false; };
        d.configurationPresenter = presenter;
        d.appDefaults = defaults.get();
        d.permissionService = permissions;
        d.notifier = notifier;
        d.fnMonitor = monitor;
        d.audioCapture = capture;
        d.chimeService = chime;
        d.hudController = hud;
        d.coordinatorFactory = [this](CoordinatorAssembly assembly) -> std::unique_ptr<DictationCoordinating> {
            // The kept copy holds the callbacks too, so a test can still call them after the
            // controller is gone.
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
        // Copied on the test's thread, so that the worker never reads the assemblies list.
        auto callback = assemblies.back().parameters.stateDidChange;
        context.post([&] {
            // A coroutine's frame copies its parameters but not a lambda's captures. This closure
            // is a temporary that is gone once the call suspends, so everything needed after
            // co_await is passed as an argument.
            [](auto cb, DictationState s, std::atomic<bool>* flag) -> QCoro::Task<void> {
                const QThread* before = QThread::currentThread();
                co_await cb(s);
                // The coordinator must continue on its own thread.
                EXPECT_EQ(before, QThread::currentThread());
                *flag = true;
            }(callback, state, &done);
        });
        EXPECT_TRUE(waitUntil([&] { return done.load(); }));
        // The thread has to be finished before worker leaves scope, since destroying a running
        // QThread aborts the process.
        worker.quit();
        worker.wait();
    }

    void publish(const DictationState& state) { QCoro::waitFor(assemblies.back().parameters.stateDidChange(state)); }
};

inline DictationState recordingState(RecordingSessionMode mode = RecordingSessionMode::dictation)
{
    return DictationState::recording(QDateTime::currentDateTimeUtc(), mode);
}

}  // namespace vocalith::test
