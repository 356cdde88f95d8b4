#pragma once

#include "app/MenuBarDependencies.h"
#include "app/ui/PermissionControlling.h"

#include <qcoro/qcorotask.h>

class QSettings;

namespace vocalith {

class AccountSession;
class WorkerThread;

// Reads the permissions and asks for them, opens their settings pages, prompts for the
// microphone once when the configuration window first appears, and holds why the key monitor
// could not start. Main thread only.
class PermissionController : public PermissionControlling {
    Q_OBJECT

public:
    // Takes the permission service, the settings opener and the prompt's preference key from
    // `dependencies`. A refresh also reads `account`'s key status again, so the window and the
    // tray see both at once. `appDefaults` and `account` must outlive this object.
    PermissionController(const MenuBarDependencies& dependencies, QSettings& appDefaults, AccountSession& account,
                         QObject* parent = nullptr);

    PermissionSnapshot currentPermissionSnapshot() const override { return m_snapshot; }
    std::optional<QString> monitorError() const override { return m_monitorError; }
    bool hasMonitorError() const { return m_monitorError.has_value(); }
    void setMonitorError(std::optional<QString> message);
    bool isPreparingInitialMicrophonePrompt() const { return m_isPreparingInitialMicrophonePrompt; }

    // Reads the permissions again off the GUI thread (the sound server, the buses, the X server:
    // each can take seconds on a loaded machine); permissionSnapshotChanged says when they are in.
    // Calls while a round runs are folded into one more round.
    void refreshPermissions() override;
    // One round of the same, awaited.
    QCoro::Task<void> refreshPermissionsInBackground();
    void prepareMicrophonePermissionOnSetupOpen() override;
    QCoro::Task<void> prepareMicrophonePermissionOnSetupOpenIfNeeded();
    void testPermissions() override;
    void requestMicrophoneAccess() override;
    void openSystemSettings(const QString& pane) override;

private:
    QCoro::Task<void> testPermissionsTask();
    void setSnapshot(const PermissionSnapshot& snapshot);

    std::shared_ptr<PermissionProviding> m_service;
    std::function<void(const QString& pane)> m_settingsOpener;
    QSettings& m_appDefaults;
    QString m_initialMicrophonePromptAttemptKey;
    AccountSession& m_account;
    std::shared_ptr<WorkerThread> m_prober;  // where the probes run after a push-to-talk edge

    PermissionSnapshot m_snapshot;
    std::optional<QString> m_monitorError;
    bool m_isPreparingInitialMicrophonePrompt = false;
    bool m_probing = false;
    bool m_probeAgain = false;
};

}  // namespace vocalith
