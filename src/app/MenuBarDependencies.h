#pragma once

#include "app/DictationCoordinating.h"
#include "app/ui/ConfigurationPresenting.h"
#include "core/AccountInterfaces.h"
#include "core/AppConfig.h"
#include "core/AppInterfaces.h"
#include "core/CaptureInterfaces.h"
#include "core/CredentialInterfaces.h"
#include "core/DesktopInterfaces.h"
#include "core/DictationCoordinator.h"
#include "core/TranscriptionProvider.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace vocalith {

class InMemoryAPIKeyProvider;
class DeepgramKeyStore;

// A coordinator's parameters and the provider they are gathered for.
struct CoordinatorAssembly {
    TranscriptionProvider provider = TranscriptionProvider::openAI;
    DictationCoordinator::Parameters parameters;
};

using CoordinatorFactory = std::function<std::unique_ptr<DictationCoordinating>(CoordinatorAssembly)>;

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
    std::function<bool(const QString& url)> callbackURLHandler;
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

}  // namespace vocalith
