#pragma once

#include "app/AccountSession.h"
#include "app/ConfigurationWindowState.h"
#include "app/DictationPresenter.h"
#include "app/MenuBarDependencies.h"
#include "app/PermissionController.h"
#include "app/ProviderChoice.h"
#include "app/ui/MenuBarControlling.h"

#include <qcoro/qcorotask.h>

#include <memory>

class QSettings;

namespace vocalith {

// The application's composition root: it builds every service, makes the parts the tray and the
// windows show, and builds the coordinator for the chosen provider again whenever the choice
// changes. Main thread only.
class MenuBarController : public MenuBarControlling {
    Q_OBJECT

public:
    using Dependencies = MenuBarDependencies;

    explicit MenuBarController(Dependencies dependencies = {}, QObject* parent = nullptr);
    ~MenuBarController() override;

    AccountSession& account() override { return *m_account; }
    PermissionController& permissions() override { return *m_permissions; }
    ProviderChoice& provider() override { return *m_provider; }
    DictationPresenter& dictation() override { return *m_dictation; }
    ConfigurationWindowState& configuration() override { return *m_configuration; }

    // Startup sequence; runs once.
    void startIfNeeded();
    void quitApp() override;

private:
    AppConfig loadConfig(TranscriptionProvider provider) const;
    // Completes `parameters` with the held services and the provider's own and hands the
    // coordinator built from them to the dictation.
    void installCoordinator(TranscriptionProvider provider, const AppConfig& config,
                            DictationCoordinator::Parameters parameters);
    void switchProvider();
    QCoro::Task<void> startupTask();

    InMemoryAPIKeyProvider* m_inMemoryKeyProvider = nullptr;
    DeepgramKeyStore* m_deepgramKeyStore = nullptr;
    std::unique_ptr<QSettings> m_ownedDefaults;
    std::shared_ptr<PermissionProviding> m_permissionService;
    std::shared_ptr<Notifying> m_notifier;
    std::shared_ptr<FnKeyMonitoring> m_fnMonitor;
    std::shared_ptr<AudioCapturing> m_audioCapture;
    CoordinatorFactory m_coordinatorFactory;
    std::function<void(CoordinatorAssembly&)> m_providerServices;
    std::function<void(DictationCoordinator::Parameters&)> m_freshServices;

    // The parts, each after the services and parts it refers to, so that it goes before them.
    std::unique_ptr<ProviderChoice> m_provider;
    std::unique_ptr<AccountSession> m_account;
    std::unique_ptr<PermissionController> m_permissions;
    std::unique_ptr<DictationPresenter> m_dictation;
    std::unique_ptr<ConfigurationWindowState> m_configuration;
    bool m_started = false;
};

}  // namespace vocalith
