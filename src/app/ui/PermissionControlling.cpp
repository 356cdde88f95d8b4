/*
 * Derives the QML map and the overall verdict from what a subclass reports. Both are computed on
 * each read, with no stored copy to keep in step.
 */
#include "app/ui/PermissionControlling.h"

namespace vocalith {

PermissionControlling::PermissionControlling(QObject* parent) : QObject(parent)
{
    // The verdict depends on the snapshot and on the monitor error, so either signal is passed on
    // as its own. It may therefore be emitted when the verdict has stayed the same.
    connect(this, &PermissionControlling::permissionSnapshotChanged, this,
            &PermissionControlling::hasRequiredPermissionsChanged);
    connect(this, &PermissionControlling::monitorErrorMessageChanged, this,
            &PermissionControlling::hasRequiredPermissionsChanged);
}

QVariantMap PermissionControlling::permissionSnapshotMap() const
{
    const PermissionSnapshot snapshot = currentPermissionSnapshot();
    return {{QStringLiteral("microphone"), rawValue(snapshot.microphone)},
            {QStringLiteral("accessibility"), rawValue(snapshot.accessibility)},
            {QStringLiteral("inputMonitoring"), rawValue(snapshot.inputMonitoring)}};
}

bool PermissionControlling::hasRequiredPermissions() const
{
    const PermissionSnapshot snapshot = currentPermissionSnapshot();
    return snapshot.microphone == PermissionState::granted && snapshot.accessibility == PermissionState::granted &&
           snapshot.inputMonitoring == PermissionState::granted && !monitorError();
}

}  // namespace vocalith
