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
    // For sessions where Vocalith cannot read the keyboard: what to add to a Wayland
    // compositor's configuration so that its key binding drives push-to-talk. The note says what
    // to mind (empty when nothing); the lines are ready to paste. Read as the window opens.
    Q_PROPERTY(QString compositorBindingNote READ compositorBindingNote CONSTANT)
    Q_PROPERTY(QString compositorBindingLines READ compositorBindingLines CONSTANT)
    // How text reaches other applications in this session: the back end that types and the
    // clipboard route, each with why (and what is missing); empty on X11, where the permission
    // rows say it all. Read as the window opens.
    Q_PROPERTY(QString desktopRoutes READ desktopRoutes CONSTANT)
    // Where typing goes through the desktop's remote desktop portal (GNOME, KDE Plasma): the
    // person's consent ("granted", "notDetermined" while not asked or being asked, "denied"), the
    // steps to give it, and allowTyping() to ask.
    Q_PROPERTY(bool typesThroughPortal READ typesThroughPortal CONSTANT)
    Q_PROPERTY(QString typingConsent READ typingConsent NOTIFY typingConsentChanged)
    Q_PROPERTY(QString typingConsentSteps READ typingConsentSteps NOTIFY typingConsentChanged)
    // Whether a tray host shows Vocalith's tray icon. Without one (GNOME without an extension)
    // the window offers what the tray's menu does. Read as the window opens.
    Q_PROPERTY(bool trayShown READ trayShown CONSTANT)
    // On GNOME where Vocalith cannot read the keyboard: a custom keyboard shortcut that runs
    // `vocalith toggle`. Whether it is offered, whether it is there, what it holds (or would
    // hold: name, command and key, each on its line), whether it can be added, and what the
    // last add or remove said (an error when gnomeShortcutFailed).
    Q_PROPERTY(bool gnomeShortcutOffered READ gnomeShortcutOffered NOTIFY gnomeShortcutChanged)
    Q_PROPERTY(bool gnomeShortcutPresent READ gnomeShortcutPresent NOTIFY gnomeShortcutChanged)
    Q_PROPERTY(QString gnomeShortcutDetails READ gnomeShortcutDetails NOTIFY gnomeShortcutChanged)
    Q_PROPERTY(bool gnomeShortcutAddable READ gnomeShortcutAddable NOTIFY gnomeShortcutChanged)
    Q_PROPERTY(QString gnomeShortcutMessage READ gnomeShortcutMessage NOTIFY gnomeShortcutChanged)
    Q_PROPERTY(bool gnomeShortcutFailed READ gnomeShortcutFailed NOTIFY gnomeShortcutChanged)

public:
    // Readiness is read from `account` and `permissions`, which must outlive this object.
    ConfigurationControlling(const AccountControlling& account, const PermissionControlling& permissions,
                             QObject* parent = nullptr);

    bool isReady() const;
    QString statusText() const;
    virtual QString compositorBindingNote() const = 0;
    virtual QString compositorBindingLines() const = 0;
    virtual QString desktopRoutes() const = 0;
    virtual bool typesThroughPortal() const { return false; }
    virtual QString typingConsent() const { return QStringLiteral("granted"); }
    virtual QString typingConsentSteps() const { return {}; }
    Q_INVOKABLE virtual void allowTyping() {}
    virtual bool trayShown() const { return true; }
    virtual bool gnomeShortcutOffered() const { return false; }
    virtual bool gnomeShortcutPresent() const { return false; }
    virtual QString gnomeShortcutDetails() const { return {}; }
    virtual bool gnomeShortcutAddable() const { return false; }
    virtual QString gnomeShortcutMessage() const { return {}; }
    virtual bool gnomeShortcutFailed() const { return false; }
    Q_INVOKABLE virtual void addGnomeShortcut() {}
    Q_INVOKABLE virtual void removeGnomeShortcut() {}

    // The tray's "Configure".
    Q_INVOKABLE virtual void showConfiguration() = 0;
    // The configuration window's "Done".
    Q_INVOKABLE virtual void closeConfiguration() = 0;

signals:
    void readinessChanged();
    void typingConsentChanged();
    void gnomeShortcutChanged();

private:
    const AccountControlling& m_account;
    const PermissionControlling& m_permissions;
};

}  // namespace vocalith
