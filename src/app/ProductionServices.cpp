#include "app/ProductionServices.h"

#include "account/BackendAuthClient.h"
#include "account/DeepgramKeyStore.h"
#include "account/DeviceIdentityStore.h"
#include "account/FileSessionStore.h"
#include "account/GoogleSignInService.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "app/ui/ConfigurationWindowController.h"
#include "app/ui/RecordingHUDWindowController.h"
#include "audio/AudioCaptureService.h"
#include "audio/StreamingAudioCaptureService.h"
#include "core/DictationCoordinator.h"
#include "core/FileTranscriptionLogStore.h"
#include "desktop/AccessibilitySelectionDetector.h"
#include "desktop/ClipboardService.h"
#include "desktop/FnKeyMonitor.h"
#include "desktop/NotificationService.h"
#include "desktop/PermissionService.h"
#include "desktop/SettingsOpener.h"
#include "desktop/SystemChimeService.h"
#include "desktop/TextInsertionService.h"
#include "speech/DeepgramStreamingClient.h"
#include "speech/NetworkHTTPSession.h"
#include "speech/OpenAIEditClient.h"
#include "speech/OpenAITranscriptionClient.h"

namespace vocalith {

namespace {

// Process-wide objects the controller only borrows.
template <typename T, typename Interface = T> std::shared_ptr<Interface> borrowed(T& object)
{
    return std::shared_ptr<Interface>(&object, [](Interface*) {});
}

// The coordinator runs its state machine on its own thread; dropping it stops a running
// capture and deletes the recording.
class CoordinatorAdapter : public DictationCoordinating {
public:
    explicit CoordinatorAdapter(DictationCoordinator::Parameters parameters)
        : m_coordinator(std::make_unique<DictationCoordinator>(std::move(parameters)))
    {
    }
    QCoro::Task<void> handleFnPressed() override { return m_coordinator->handleFnPressed(); }
    QCoro::Task<void> handleFnReleased() override { return m_coordinator->handleFnReleased(); }
    QCoro::Task<void> abandonRecording() override { return m_coordinator->abandonRecording(); }

private:
    std::unique_ptr<DictationCoordinator> m_coordinator;
};

std::unique_ptr<DictationCoordinating> makeCoordinator(CoordinatorAssembly assembly)
{
    return std::make_unique<CoordinatorAdapter>(std::move(assembly.parameters));
}

void addProviderServices(CoordinatorAssembly& assembly)
{
    DictationCoordinator::Parameters& p = assembly.parameters;
    if (assembly.provider == TranscriptionProvider::deepgram) {
        p.streamingAudioCapture = std::make_shared<StreamingAudioCaptureService>();
        p.streamingClient = std::make_shared<DeepgramStreamingClient>(DeepgramKeyStore::shared());
    }
    p.transcriptionClient = std::make_shared<OpenAITranscriptionClient>(p.config, NetworkHTTPSession::shared());
    p.transcriptionLogStore = std::make_shared<FileTranscriptionLogStore>(FileTranscriptionLogStore::defaultLogPath());
}

void addFreshServices(DictationCoordinator::Parameters& a)
{
    if (!a.textEditor) {
        a.textEditor = std::make_shared<OpenAIEditClient>(a.config, NetworkHTTPSession::shared());
    }
    if (!a.selectionDetector) {
        a.selectionDetector = std::make_shared<AccessibilitySelectionDetector>();
    }
    if (!a.textInserter) {
        a.textInserter = std::make_shared<TextInsertionService>();
    }
    if (!a.clipboard) {
        a.clipboard = std::make_shared<ClipboardService>();
    }
}

}  // namespace

void fillProductionDependencies(MenuBarDependencies& d)
{
    if (!d.inMemoryKeyProvider) {
        d.inMemoryKeyProvider = &InMemoryAPIKeyProvider::shared();
    }
    if (!d.deepgramKeyStore) {
        d.deepgramKeyStore = &DeepgramKeyStore::shared();
    }
    if (!d.deviceIdentity) {
        d.deviceIdentity = &DeviceIdentityStore::shared();
    }
    if (!d.sessionStore) {
        d.sessionStore = borrowed<FileSessionStore, SessionStoring>(FileSessionStore::shared());
    }
    if (!d.backendAuthClient) {
        d.backendAuthClient = std::make_shared<BackendAuthClient>(
            backendBaseURL(), borrowed<NetworkHTTPSession, HTTPSession>(NetworkHTTPSession::shared()));
    }
    if (!d.googleSignInService) {
        auto service = std::make_shared<GoogleSignInService>(QStringLiteral("vocalith://auth/callback"));
        std::weak_ptr<GoogleSignInService> weak = service;
        d.googleSignInService = service;
        d.cancelGoogleSignIn = [weak] {
            if (auto s = weak.lock()) {
                s->cancel();
            }
        };
        d.callbackURLHandler = [weak](const QString& url) {
            if (auto s = weak.lock()) {
                s->handleCallbackURL(url);
            }
        };
    }
    if (!d.configurationPresenter) {
        d.configurationPresenter = std::make_shared<ConfigurationWindowController>();
    }
    if (!d.permissionService) {
        d.permissionService = std::make_shared<PermissionService>();
    }
    if (!d.notifier) {
        d.notifier = std::make_shared<NotificationService>();
    }
    if (!d.fnMonitor) {
        d.fnMonitor = std::make_shared<FnKeyMonitor>();
    }
    if (!d.audioCapture) {
        d.audioCapture = std::make_shared<AudioCaptureService>();
    }
    if (!d.selectionDetector) {
        d.selectionDetector = std::make_shared<AccessibilitySelectionDetector>();
    }
    if (!d.textInserter) {
        d.textInserter = std::make_shared<TextInsertionService>();
    }
    if (!d.clipboard) {
        d.clipboard = std::make_shared<ClipboardService>();
    }
    if (!d.chimeService) {
        d.chimeService = std::make_shared<SystemChimeService>();
    }
    if (!d.hudController) {
        d.hudController = std::make_shared<RecordingHUDWindowController>();
    }
    if (!d.coordinatorFactory) {
        d.coordinatorFactory = makeCoordinator;
    }
    if (!d.providerServices) {
        d.providerServices = addProviderServices;
    }
    if (!d.freshServices) {
        d.freshServices = addFreshServices;
    }
    if (!d.settingsOpener) {
        // Best effort: when no page opens, the configuration window's steps still say what to do.
        d.settingsOpener = [](const QString& pane) { SettingsOpener().open(pane); };
    }
}

bool isSignInCancellation(const Error& error)
{
    return error.is(GoogleSignInError::cancelled);
}

}  // namespace vocalith
