#include "app/PermissionController.h"

#include "app/AccountSession.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QSettings>
#include <QStringList>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace vocalith {

PermissionController::PermissionController(const MenuBarDependencies& dependencies, QSettings& appDefaults,
                                           AccountSession& account, QObject* parent)
    : PermissionControlling(parent), m_service(dependencies.permissionService),
      m_settingsOpener(dependencies.settingsOpener), m_appDefaults(appDefaults),
      m_initialMicrophonePromptAttemptKey(dependencies.initialMicrophonePromptAttemptKey), m_account(account),
      m_snapshot(m_service->snapshot())
{
}

// Every assignment notifies, even with the same value.
void PermissionController::setSnapshot(const PermissionSnapshot& snapshot)
{
    m_snapshot = snapshot;
    emit permissionSnapshotChanged();
}

void PermissionController::setMonitorError(std::optional<QString> message)
{
    m_monitorError = std::move(message);
    emit monitorErrorMessageChanged();
}

void PermissionController::refreshPermissions()
{
    setSnapshot(m_service->snapshot());
    m_account.syncAPIKeyStatus();
}

QCoro::Task<void> PermissionController::refreshPermissionsInBackground()
{
    QPointer<PermissionController> self(this);
    auto promise = std::make_shared<QPromise<PermissionSnapshot>>();
    QFuture<PermissionSnapshot> probed = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, service = m_service] {
        promise->addResult(service->snapshot());
        promise->finish();
    });
    const PermissionSnapshot snapshot = co_await probed;
    if (!self) {
        co_return;
    }
    setSnapshot(snapshot);
    m_account.syncAPIKeyStatus();
}

void PermissionController::prepareMicrophonePermissionOnSetupOpen()
{
    prepareMicrophonePermissionOnSetupOpenIfNeeded();
}

QCoro::Task<void> PermissionController::prepareMicrophonePermissionOnSetupOpenIfNeeded()
{
    if (m_isPreparingInitialMicrophonePrompt) {
        co_return;
    }
    m_isPreparingInitialMicrophonePrompt = true;
    refreshPermissions();
    if (m_snapshot.microphone != PermissionState::notDetermined ||
        m_appDefaults.value(m_initialMicrophonePromptAttemptKey, false).toBool()) {
        m_isPreparingInitialMicrophonePrompt = false;
        co_return;
    }
    m_appDefaults.setValue(m_initialMicrophonePromptAttemptKey, true);
    m_appDefaults.sync();

    QPointer<PermissionController> self(this);
    auto service = m_service;
    co_await service->requestMicrophoneAccess();
    if (!self) {
        co_return;
    }
    refreshPermissions();
    m_isPreparingInitialMicrophonePrompt = false;
}

void PermissionController::testPermissions()
{
    testPermissionsTask();
}

QCoro::Task<void> PermissionController::testPermissionsTask()
{
    QPointer<PermissionController> self(this);
    auto service = m_service;
    co_await service->requestMicrophoneAccess();
    if (!self) {
        co_return;
    }
    service->requestAccessibilityAccess();
    service->requestInputMonitoringAccess();
    refreshPermissions();
}

void PermissionController::requestMicrophoneAccess()
{
    [](QPointer<PermissionController> self, std::shared_ptr<PermissionProviding> service) -> QCoro::Task<void> {
        co_await service->requestMicrophoneAccess();
        if (self) {
            self->refreshPermissions();
        }
    }(QPointer<PermissionController>(this), m_service);
}

void PermissionController::openSystemSettings(const QString& pane)
{
    static const QStringList panes{QStringLiteral("microphone"), QStringLiteral("accessibility"),
                                   QStringLiteral("inputMonitoring")};
    if (!panes.contains(pane)) {
        return;
    }
    m_settingsOpener(pane);
}

}  // namespace vocalith
