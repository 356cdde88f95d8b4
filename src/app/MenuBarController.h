#pragma once

#include "app/AccountSession.h"
#include "app/ConfigurationWindowState.h"
#include "app/DictationPresenter.h"
#include "app/MenuBarDependencies.h"
#include "app/PermissionController.h"
#include "app/PreferencesController.h"
#include "app/PreferencesFileWatcher.h"
#include "app/ProviderChoice.h"
#include "app/ui/MenuBarControlling.h"
#include "core/AutostartEntry.h"
#include "core/FailedRecordingStore.h"
#include "core/Preferences.h"

#include <qcoro/qcorotask.h>

#include <atomic>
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
    PreferencesController& preferences() override { return *m_preferencesController; }

    // Startup sequence; runs once.
    void startIfNeeded();
    void quitApp() override;
    QStringList recentTranscripts() const override;
    void copyTranscript(const QString& text) override;
    void typeLastTranscript() override;
    bool hasRecordingToRetry() const override;
    void retryLastRecording() override;

private:
    AppConfig loadConfig(TranscriptionProvider provider) const;
    // Completes `parameters` with the held services and the provider's own and hands the
    // coordinator built from them to the dictation.
    void installCoordinator(TranscriptionProvider provider, const AppConfig& config,
                            DictationCoordinator::Parameters parameters);
    void switchProvider();
    // The key monitor on a newly chosen key, at once.
    void watchKey(const QString& keyName);
    void followPreferences();
    // Takes up what another process changed in the preferences file, once no dictation or key
    // capture is under way.
    void followPreferencesFile();
    QCoro::Task<void> startupTask();
    QCoro::Task<void> retryTask(QString path);
    // Types `text` off the main thread; on failure it goes to the clipboard with a notice.
    void typeText(const QString& text);

    InMemoryAPIKeyProvider* m_inMemoryKeyProvider = nullptr;
    DeepgramKeyStore* m_deepgramKeyStore = nullptr;
    std::unique_ptr<QSettings> m_ownedDefaults;
    AutostartEntry m_autostart;
    std::unique_ptr<Preferences> m_preferences;
    std::shared_ptr<PermissionProviding> m_permissionService;
    std::shared_ptr<Notifying> m_notifier;
    std::shared_ptr<FnKeyMonitoring> m_fnMonitor;
    std::shared_ptr<AudioCapturing> m_audioCapture;
    std::shared_ptr<TextInserting> m_textInserter;  // for typing a transcript again
    std::shared_ptr<ClipboardWriting> m_clipboard;
    std::shared_ptr<FailedRecordingStore> m_failedRecordings = std::make_shared<FailedRecordingStore>();
    bool m_retrying = false;
    CoordinatorFactory m_coordinatorFactory;
    std::function<void(CoordinatorAssembly&)> m_providerServices;
    std::function<void(DictationCoordinator::Parameters&)> m_freshServices;

    // The parts, each after the services and parts it refers to, so that it goes before them.
    std::unique_ptr<ProviderChoice> m_provider;
    std::unique_ptr<AccountSession> m_account;
    std::unique_ptr<PermissionController> m_permissions;
    std::unique_ptr<DictationPresenter> m_dictation;
    std::unique_ptr<ConfigurationWindowState> m_configuration;
    std::unique_ptr<PreferencesController> m_preferencesController;
    std::unique_ptr<PreferencesFileWatcher> m_preferencesWatcher;
    bool m_preferencesFileChanged = false;  // and not yet taken up
    // Read by the key monitor's handler.
    std::shared_ptr<std::atomic<bool>> m_toggleStyle = std::make_shared<std::atomic<bool>>(false);
    bool m_started = false;
};

}  // namespace vocalith
