#pragma once

#include "core/Permissions.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vocalith {

// The three permissions and the key monitor as the configuration window and the tray show them.
// Main thread only.
class PermissionControlling : public QObject {
    Q_OBJECT
    // {microphone, accessibility, inputMonitoring}, each "granted", "denied" or "notDetermined".
    Q_PROPERTY(QVariantMap permissionSnapshot READ permissionSnapshotMap NOTIFY permissionSnapshotChanged)
    // "" while the key monitor runs.
    Q_PROPERTY(QString monitorErrorMessage READ monitorErrorMessage NOTIFY monitorErrorMessageChanged)
    // All three granted and the key monitor running.
    Q_PROPERTY(bool hasRequiredPermissions READ hasRequiredPermissions NOTIFY hasRequiredPermissionsChanged)

public:
    explicit PermissionControlling(QObject* parent = nullptr);

    virtual PermissionSnapshot currentPermissionSnapshot() const = 0;
    // Why the key monitor could not start; nothing once it runs.
    virtual std::optional<QString> monitorError() const = 0;

    QVariantMap permissionSnapshotMap() const;
    QString monitorErrorMessage() const { return monitorError().value_or(QString()); }
    bool hasRequiredPermissions() const;

    // Reads the permissions again.
    Q_INVOKABLE virtual void refreshPermissions() = 0;
    // The configuration window calls this when it appears.
    Q_INVOKABLE virtual void prepareMicrophonePermissionOnSetupOpen() = 0;
    // Asks for all three, then refreshes.
    Q_INVOKABLE virtual void testPermissions() = 0;
    // Asks for the microphone and refreshes the permissions afterwards.
    Q_INVOKABLE virtual void requestMicrophoneAccess() = 0;
    // "microphone", "accessibility" or "inputMonitoring"; anything else is ignored.
    Q_INVOKABLE virtual void openSystemSettings(const QString& pane) = 0;

signals:
    void permissionSnapshotChanged();
    void monitorErrorMessageChanged();
    void hasRequiredPermissionsChanged();
};

}  // namespace vocalith
