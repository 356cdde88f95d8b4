#include "app/MenuBarController.h"

#include "account/DeepgramKeyStore.h"
#include "account/DeviceIdentityStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "app/ProductionServices.h"
#include "core/SystemLog.h"
#include "core/ThreadHop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("MenuBarController"));
    return instance;
}

}  // namespace

MenuBarController::MenuBarController(Dependencies deps, QObject* parent) : MenuBarControlling(parent)
{
    fillProductionDependencies(deps);

    m_inMemoryKeyProvider = deps.inMemoryKeyProvider;
    m_deepgramKeyStore = deps.deepgramKeyStore;
    QSettings* appDefaults = deps.appDefaults;
    if (!appDefaults) {
        m_ownedDefaults = std::make_unique<QSettings>(preferencesFilePath(), QSettings::IniFormat);
        appDefaults = m_ownedDefaults.get();
    }
    m_permissionService = deps.permissionService;
    m_notifier = deps.notifier;
    m_fnMonitor = deps.fnMonitor;
    m_audioCapture = deps.audioCapture;
    m_coordinatorFactory = std::move(deps.coordinatorFactory);
    m_providerServices = std::move(deps.providerServices);
    m_freshServices = std::move(deps.freshServices);

    m_provider = std::make_unique<ProviderChoice>(*appDefaults);
    const TranscriptionProvider provider = m_provider->selectedProvider();
    const AppConfig config = deps.config ? *deps.config : loadConfig(provider);
    m_account = std::make_unique<AccountSession>(deps, config, *m_provider);
    m_permissions = std::make_unique<PermissionController>(deps, *appDefaults, *m_account);
    m_dictation = std::make_unique<DictationPresenter>(deps, *m_account, *m_permissions);
    // Vocalith.MaximumRecordingMinutes: how long one recording may run (1 to 120, default 10).
    bool validLimit = false;
    const int limitMinutes = appDefaults->value(QStringLiteral("Vocalith.MaximumRecordingMinutes")).toInt(&validLimit);
    if (validLimit && limitMinutes >= 1 && limitMinutes <= 120) {
        m_dictation->setRecordingLimit(std::chrono::minutes(limitMinutes), std::chrono::seconds(30));
    }
    m_configuration = std::make_unique<ConfigurationWindowState>(*this, *m_account, *m_permissions,
                                                                 std::move(deps.configurationPresenter));

    DictationCoordinator::Parameters parameters;
    parameters.textEditor = std::move(deps.textEditor);
    if (!parameters.textEditor) {
        parameters.config = config;
        m_freshServices(parameters);  // the editor is built on the resolved configuration
    }
    parameters.textInserter = std::move(deps.textInserter);
    parameters.clipboard = std::move(deps.clipboard);
    parameters.selectionDetector = std::move(deps.selectionDetector);
    installCoordinator(provider, config, std::move(parameters));
    connect(m_provider.get(), &ProviderChoice::selectedProviderChanged, this, &MenuBarController::switchProvider);

    QPointer<DictationPresenter> dictation(m_dictation.get());
    m_fnMonitor->setOnEvent([dictation](FnKeyEvent event) {
        // Key monitors may call from their own thread; the handling always runs on the main one.
        static_cast<HopContext*>(mainThreadContext())->post([dictation, event] {
            if (dictation) {
                dictation->handleFnEvent(event);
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
    // The monitor may outlive us (it is shared); it must not call into a destroyed controller.
    m_fnMonitor->setOnEvent({});
}

AppConfig MenuBarController::loadConfig(TranscriptionProvider provider) const
{
    return AppConfig::load(*m_inMemoryKeyProvider, provider, *m_deepgramKeyStore);
}

void MenuBarController::installCoordinator(TranscriptionProvider provider, const AppConfig& config,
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
    std::shared_ptr<StreamingAudioCapturing> streamingCapture;
    if (provider == TranscriptionProvider::deepgram) {
        streamingCapture = p.streamingAudioCapture;
        if (streamingCapture) {
            // One streaming capture is both the coordinator's capture and its live source.
            p.audioCapture = streamingCapture;
        }
    }
    m_dictation->relayCallbacks(p);
    m_dictation->useCoordinator(m_coordinatorFactory(std::move(assembly)), std::move(streamingCapture));
}

void MenuBarController::switchProvider()
{
    const TranscriptionProvider provider = m_provider->selectedProvider();
    const AppConfig config = loadConfig(provider);
    DictationCoordinator::Parameters fresh;
    fresh.config = config;
    m_freshServices(fresh);
    m_dictation->retireCoordinator();
    installCoordinator(provider, config, std::move(fresh));
    m_account->syncAPIKeyStatus();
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

    m_permissions->refreshPermissions();
    m_configuration->showConfiguration();

    const Result<void> started = m_fnMonitor->start();
    if (started) {
        m_permissions->setMonitorError(std::nullopt);
        return;
    }
    const QString message = started.error().description;
    log().error(u"Key monitor could not start: %1", {pub(message)});
    m_permissions->setMonitorError(message);
    m_dictation->present(DictationState::error(message));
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
    co_await m_account->restoreSessionOnLaunch();
}

void MenuBarController::quitApp()
{
    m_dictation->dismiss();
    m_fnMonitor->stop();
    m_dictation->endRecordingBeforeQuit();
    QCoreApplication::quit();
}

}  // namespace vocalith
