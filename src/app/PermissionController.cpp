/*
 * Holds the latest permission snapshot and the key monitor's error, and signals when either is
 * set. New snapshots are taken on a worker thread by refreshPermissionsInBackground, which returns
 * to the calling thread before it stores the result. refreshPermissions merges overlapping
 * requests, while the setup and test sequences await a round directly between their permission
 * requests. The coroutines check a QPointer after waiting, since the controller may have been
 * destroyed meanwhile.
 */
#include "app/PermissionController.h"

#include "app/AccountSession.h"

#include "core/ThreadHop.h"
#include "core/WorkerThread.h"

#include <QPointer>
#include <QSettings>
#include <QStringList>

namespace vocalith {

// The first snapshot is taken synchronously here, so there is a value to show before any
// background round. It reads m_service, which must therefore be initialised earlier.
PermissionController::PermissionController(const MenuBarDependencies& dependencies, QSettings& appDefaults,
                                           AccountSession& account, QObject* parent)
    : PermissionControlling(parent), m_service(dependencies.permissionService),
      m_settingsOpener(dependencies.settingsOpener), m_appDefaults(appDefaults),
      m_initialMicrophonePromptAttemptKey(dependencies.initialMicrophonePromptAttemptKey), m_account(account),
      m_prober(std::make_shared<WorkerThread>(QStringLiteral("PermissionProbes"))), m_snapshot(m_service->snapshot())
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
    // The tray's menu and the window ask on every opening: the probes (the sound server up to
    // 4 s, the accessibility bus up to 3 s) run on the prober's thread, one round at a time, and
    // the answer comes as a change of the snapshot. Meanwhile the last one stands.
    if (m_probing) {
        // Several requests during one round merge: three calls while a probe runs lead to one more
        // round, not three.
        m_probeAgain = true;
        return;
    }
    m_probing = true;
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // while the lambda object is gone at the end of this statement.
    [](QPointer<PermissionController> self) -> QCoro::Task<void> {
        do {
            // Cleared before the round, so a request arriving during it is noticed by the loop
            // condition.
            self->m_probeAgain = false;
            co_await self->refreshPermissionsInBackground();
        } while (self && self->m_probeAgain);
        if (self) {
            self->m_probing = false;
        }
    }(QPointer<PermissionController>(this));
}

QCoro::Task<void> PermissionController::refreshPermissionsInBackground()
{
    QPointer<PermissionController> self(this);
    // Held by this coroutine, so its thread outlives the hop back.
    std::shared_ptr<WorkerThread> prober = m_prober;
    std::shared_ptr<PermissionProviding> service = m_service;
    // Noted before the hop, as afterwards the current thread is the prober's.
    QObject* const home = currentThreadContext();
    co_await resumeOn(prober->context());
    const PermissionSnapshot snapshot = service->snapshot();
    co_await resumeOn(home);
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
    QPointer<PermissionController> self(this);
    co_await refreshPermissionsInBackground();
    if (!self) {
        co_return;
    }
    // Asks just when the system has no decision yet and no earlier attempt is on record.
    if (m_snapshot.microphone != PermissionState::notDetermined ||
        m_appDefaults.value(m_initialMicrophonePromptAttemptKey, false).toBool()) {
        m_isPreparingInitialMicrophonePrompt = false;
        co_return;
    }
    // Recorded and written out before asking, so quitting with the request still open does not
    // bring it up again at the next start.
    m_appDefaults.setValue(m_initialMicrophonePromptAttemptKey, true);
    m_appDefaults.sync();

    auto service = m_service;
    co_await service->requestMicrophoneAccess();
    if (!self) {
        co_return;
    }
    // Picks up the outcome of the request. The flag stays set until then, so reopening the window
    // cannot start a second sequence.
    co_await refreshPermissionsInBackground();
    if (self) {
        m_isPreparingInitialMicrophonePrompt = false;
    }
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
    // These two are not awaited, so the round below shows whatever state they have reached by
    // then.
    service->requestAccessibilityAccess();
    service->requestInputMonitoringAccess();
    co_await refreshPermissionsInBackground();
}

void PermissionController::requestMicrophoneAccess()
{
    [](QPointer<PermissionController> self, std::shared_ptr<PermissionProviding> service) -> QCoro::Task<void> {
        co_await service->requestMicrophoneAccess();
        if (self) {
            // Goes through the merging refresh, so it joins a round already running.
            self->refreshPermissions();
        }
    }(QPointer<PermissionController>(this), m_service);
}

void PermissionController::openSystemSettings(const QString& pane)
{
    static const QStringList panes{QStringLiteral("microphone"), QStringLiteral("accessibility"),
                                   QStringLiteral("inputMonitoring")};
    // The match is exact and case-sensitive; other names are ignored without a message and never
    // reach the opener.
    if (!panes.contains(pane)) {
        return;
    }
    m_settingsOpener(pane);
}

}  // namespace vocalith
