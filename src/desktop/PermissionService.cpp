/*
 * Answers permission questions by running the probes it was built with and turning each yes or no
 * into granted or denied. Nothing is cached, so a snapshot holds what the probes said during that
 * call. The microphone request runs its probe on a pool thread, the other two requests on the
 * caller's.
 */
#include "desktop/PermissionService.h"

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

PermissionService::PermissionService(Probes probes) : m_probes(std::move(probes)) {}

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
    // The task owns a copy of the probe and a share of the promise, so it can finish even after
    // this object is gone.
    QThreadPool::globalInstance()->start([probe = m_probes.microphone, promise] {
        promise->addResult(probe());
        promise->finish();
    });
    co_return co_await answer;
}

bool PermissionService::requestAccessibilityAccess()
{
    // Accessibility that already works is left alone. Otherwise the answer comes from probing
    // again, not from the enabling call.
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
