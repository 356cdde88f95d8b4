#pragma once

#include <QObject>
#include <QString>

namespace vocalith {

class AccountControlling;
class PermissionControlling;

// The configuration window's state: whether everything is in place to dictate, and opening and
// closing the window. Main thread only.
class ConfigurationControlling : public QObject {
    Q_OBJECT
    // A key to dictate with, every permission granted and the key monitor running.
    Q_PROPERTY(bool isReady READ isReady NOTIFY readinessChanged)
    // The tray's status line text: "Sign-in required", "Ready" or "Not enough permissions".
    Q_PROPERTY(QString statusText READ statusText NOTIFY readinessChanged)

public:
    // Readiness is read from `account` and `permissions`, which must outlive this object.
    ConfigurationControlling(const AccountControlling& account, const PermissionControlling& permissions,
                             QObject* parent = nullptr);

    bool isReady() const;
    QString statusText() const;

    // The tray's "Configure".
    Q_INVOKABLE virtual void showConfiguration() = 0;
    // The configuration window's "Done".
    Q_INVOKABLE virtual void closeConfiguration() = 0;

signals:
    void readinessChanged();

private:
    const AccountControlling& m_account;
    const PermissionControlling& m_permissions;
};

}  // namespace vocalith
