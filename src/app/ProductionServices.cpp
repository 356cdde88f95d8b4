/*
 * Fills each empty slot of the menu bar's dependencies with a working object and leaves alone what
 * the caller has already put there. Process-wide objects are lent out, as raw pointers or through
 * `borrowed`, while the others are made here or come from the desktop platform. Three slots
 * receive functions instead of objects: two add services to a coordinator's parameters, and the
 * third turns the finished parameters into a coordinator. The slots are filled in a fixed order
 * because the permission service refers to the key monitor chosen before it.
 */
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
#include "desktop/DesktopPlatform.h"
#include "speech/DeepgramStreamingClient.h"
#include "speech/NetworkHTTPSession.h"
#include "speech/OpenAIEditClient.h"
#include "speech/OpenAITranscriptionClient.h"

namespace vocalith {

namespace {

// Process-wide objects the controller only borrows.
template <typename T, typename Interface = T> std::shared_ptr<Interface> borrowed(T& object)
{
    // The empty deleter makes releasing the last copy harmless to the object. In return the
    // pointer keeps nothing alive, so `object` must outlast all its copies.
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
    // These hand back the coordinator's own task. They are plain functions, not coroutines, so the
    // adapter adds no suspension point of its own.
    QCoro::Task<void> handleFnPressed() override { return m_coordinator->handleFnPressed(); }
    QCoro::Task<void> handleFnReleased() override { return m_coordinator->handleFnReleased(); }
    QCoro::Task<void> abandonRecording() override { return m_coordinator->abandonRecording(); }
    void endForExit() override { m_coordinator->endForExit(); }

private:
    std::unique_ptr<DictationCoordinator> m_coordinator;
};

// Only the parameters go on to the coordinator. The assembly's `provider` is dropped here, so
// services that depend on it have to be in the parameters by now.
std::unique_ptr<DictationCoordinating> makeCoordinator(CoordinatorAssembly assembly)
{
    return std::make_unique<CoordinatorAdapter>(std::move(assembly.parameters));
}

// Needs `p.config` filled in first, since the language, the vocabulary and the upload client are
// taken from it. The fields it sets are overwritten even when they already hold something, unlike
// in addFreshServices.
void addProviderServices(CoordinatorAssembly& assembly)
{
    DictationCoordinator::Parameters& p = assembly.parameters;
    // The streaming capture and the streaming client are set as a pair. For OpenAI both stay as
    // the caller left them.
    if (assembly.provider == TranscriptionProvider::deepgram) {
        p.streamingAudioCapture = std::make_shared<StreamingAudioCaptureService>();
        auto client = std::make_shared<DeepgramStreamingClient>(DeepgramKeyStore::shared());
        DeepgramListenOptions listen;
        listen.language = p.config.language;
        listen.vocabulary = p.config.vocabulary;
        // The options go in before the move below, which leaves `client` null.
        client->setListenOptions(std::move(listen));
        p.streamingClient = std::move(client);
    }
    // Set for either provider, so a Deepgram assembly carries the OpenAI upload client as well as
    // the streaming one.
    p.transcriptionClient = std::make_shared<OpenAITranscriptionClient>(p.config, NetworkHTTPSession::shared());
    p.transcriptionLogStore = std::make_shared<FileTranscriptionLogStore>(FileTranscriptionLogStore::defaultLogPath());
    p.latencyRecords = std::make_shared<LatencyRecordFile>(LatencyRecordFile::defaultPath());
}

// Fills only what is still empty, so a service supplied by the caller survives. The session is
// described anew from the environment on each call, and `a.config` must be set before the edit
// client is built from it.
void addFreshServices(DictationCoordinator::Parameters& a)
{
    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    if (!a.textEditor) {
        a.textEditor = std::make_shared<OpenAIEditClient>(a.config, NetworkHTTPSession::shared());
    }
    if (!a.selectionDetector) {
        a.selectionDetector = desktop.selectionDetector().service;
    }
    if (!a.textInserter) {
        a.textInserter = desktop.typer().service;
    }
    if (!a.clipboard) {
        a.clipboard = desktop.clipboard().service;
    }
}

}  // namespace

void fillProductionDependencies(MenuBarDependencies& d)
{
    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    if (!d.inMemoryKeyProvider) {
        d.inMemoryKeyProvider = &InMemoryAPIKeyProvider::shared();
    }
    // The slot holds a plain pointer to the shared store: nothing here owns it, and it must not be
    // deleted through the slot.
    if (!d.deepgramKeyStore) {
        d.deepgramKeyStore = &DeepgramKeyStore::shared();
    }
    if (!d.deviceIdentity) {
        d.deviceIdentity = &DeviceIdentityStore::shared();
    }
    if (!d.sessionStore) {
        d.sessionStore = borrowed<FileSessionStore, SessionStoring>(FileSessionStore::shared());
    }
    // The client is new and belongs to the slot, but the HTTP session inside it is the shared one,
    // only borrowed.
    if (!d.backendAuthClient) {
        d.backendAuthClient = std::make_shared<BackendAuthClient>(
            backendBaseURL(), borrowed<NetworkHTTPSession, HTTPSession>(NetworkHTTPSession::shared()));
    }
    // Three slots are filled together so that cancelling and the callback act on this very
    // service. A caller who brings another service keeps its own two functions too, even if they
    // are empty.
    if (!d.googleSignInService) {
        auto service = std::make_shared<GoogleSignInService>(QStringLiteral("vocalith://auth/callback"));
        // The functions hold the service weakly and so do not prolong its life. Once it is gone,
        // cancelling does nothing and a callback URL is reported as not handled.
        std::weak_ptr<GoogleSignInService> weak = service;
        d.googleSignInService = service;
        d.cancelGoogleSignIn = [weak] {
            if (auto s = weak.lock()) {
                s->cancel();
            }
        };
        d.callbackURLHandler = [weak](const QString& url) {
            const auto s = weak.lock();
            return s && s->handleCallbackURL(url);
        };
    }
    if (!d.configurationPresenter) {
        d.configurationPresenter = std::make_shared<ConfigurationWindowController>();
    }
    if (!d.fnMonitor) {
        d.fnMonitor = desktop.keyMonitor().service;
    }
    // Must come after the key monitor's slot is filled: the lambda captures the pointer as it is
    // now, and an empty one would give an empty key name for good.
    if (!d.permissionService) {
        // The key in use: one refused in the file, or not yet taken up, is not the one watched.
        d.permissionService = desktop
                                  .permissions([monitor = std::weak_ptr<FnKeyMonitoring>(d.fnMonitor)] {
                                      // Asked on each call, so the answer follows the monitor's
                                      // current key. A monitor that has been destroyed gives an
                                      // empty name.
                                      const std::shared_ptr<FnKeyMonitoring> watching = monitor.lock();
                                      return watching ? watching->keyName() : QString();
                                  })
                                  .service;
    }
    if (!d.notifier) {
        d.notifier = desktop.notifier().service;
    }
    if (!d.audioCapture) {
        d.audioCapture = std::make_shared<AudioCaptureService>();
    }
    if (!d.selectionDetector) {
        d.selectionDetector = desktop.selectionDetector().service;
    }
    // Typing is prepared only when the desktop's own typer is used; an inserter supplied by the
    // caller skips that step.
    if (!d.textInserter) {
        d.textInserter = desktop.typer().service;
        desktop.prepareTyping();
    }
    if (!d.clipboard) {
        d.clipboard = desktop.clipboard().service;
    }
    if (!d.chimeService) {
        d.chimeService = desktop.chime().service;
    }
    if (!d.hudController) {
        d.hudController = std::make_shared<RecordingHUDWindowController>(desktop.hudPlacement());
    }
    // This slot and the next two store functions, so no coordinator or provider service is built
    // until one of them is called.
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
        d.settingsOpener = [opener = desktop.settingsOpener().service](const QString& pane) { opener->open(pane); };
    }
}

bool isSignInCancellation(const Error& error)
{
    return error.is(GoogleSignInError::cancelled);
}

}  // namespace vocalith
