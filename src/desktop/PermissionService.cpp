#include "desktop/PermissionService.h"

#include "desktop/atspi/AccessibilityBus.h"
#include "desktop/evdev/EvdevKeySource.h"
#include "desktop/pulse/MicrophoneProbe.h"
#include "desktop/x11/XInputKeySource.h"
#include "desktop/x11/XTestTyper.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

namespace vocalith {

namespace {

PermissionState stateOf(bool granted)
{
    return granted ? PermissionState::granted : PermissionState::denied;
}

}  // namespace

PermissionService::PermissionService()
    : PermissionService(Probes{
          [] { return probeMicrophone().usable(); },
          [] { return hasAccessibility(); },
          [] { return canWatchKey(PushToTalkKey::configured()); },
          [] { return enableAccessibilityBus(); },
      })
{
}

PermissionService::PermissionService(Probes probes) : m_probes(std::move(probes)) {}

bool PermissionService::canType(QString* reason)
{
    return XTestTyper::isAvailable({}, reason);
}

bool PermissionService::hasAccessibility()
{
    return canType() && accessibilityBusStatus().enabled;
}

bool PermissionService::canWatchKey(const PushToTalkKey& key, QString* reason)
{
    if (!key.isKnown()) {
        if (reason) {
            *reason = QStringLiteral("\"%1\" is not a key name").arg(key.name);
        }
        return false;
    }
    for (const auto& device : EvdevKeySource::survey(QStringLiteral("/dev/input"), key.evdevCode)) {
        if (device.usable) {
            return true;
        }
    }
    if (!key.isFn() && key.x11Keycode() > 0 && XInputKeySource::isAvailable({}, reason)) {
        return true;
    }
    if (reason && reason->isEmpty()) {
        *reason = QStringLiteral("no readable keyboard has the key");
    }
    return false;
}

PermissionSnapshot PermissionService::snapshot()
{
    PermissionSnapshot snapshot;
    snapshot.microphone = stateOf(m_probes.microphone());
    snapshot.accessibility = stateOf(m_probes.accessibility());
    snapshot.inputMonitoring = stateOf(m_probes.inputMonitoring());
    return snapshot;
}

QCoro::Task<bool> PermissionService::requestMicrophoneAccess()
{
    // The sound server may take a moment to answer: ask it off the caller's thread, which
    // resumes when the answer is there.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> answer = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([probe = m_probes.microphone, promise] {
        promise->addResult(probe());
        promise->finish();
    });
    co_return co_await answer;
}

bool PermissionService::requestAccessibilityAccess()
{
    if (!m_probes.accessibility()) {
        m_probes.enableAccessibility();
    }
    return m_probes.accessibility();
}

bool PermissionService::requestInputMonitoringAccess()
{
    return m_probes.inputMonitoring();
}

}  // namespace vocalith
