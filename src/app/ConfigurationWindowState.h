#pragma once

#include "app/ui/ConfigurationControlling.h"
#include "app/ui/ConfigurationPresenting.h"

#include <memory>

namespace vocalith {

class MenuBarControlling;

// Opens the configuration window on the application's parts and closes it. Main thread only.
class ConfigurationWindowState : public ConfigurationControlling {
    Q_OBJECT

public:
    // `controller` and its parts must outlive this object.
    ConfigurationWindowState(MenuBarControlling& controller, const AccountControlling& account,
                             const PermissionControlling& permissions,
                             std::shared_ptr<ConfigurationPresenting> presenter, QObject* parent = nullptr);
    ~ConfigurationWindowState() override;

    void showConfiguration() override;
    void closeConfiguration() override;
    // For the push-to-talk key in the preferences, as they are when asked.
    QString compositorBindingNote() const override;
    QString compositorBindingLines() const override;
    QString desktopRoutes() const override;
    bool typesThroughPortal() const override { return m_portal; }
    QString typingConsent() const override;
    QString typingConsentSteps() const override;
    void allowTyping() override;
    bool trayShown() const override { return m_trayShown; }
    bool gnomeShortcutOffered() const override { return m_shortcut.offered; }
    bool gnomeShortcutPresent() const override { return m_shortcut.present; }
    QString gnomeShortcutDetails() const override { return m_shortcut.details; }
    bool gnomeShortcutAddable() const override { return m_shortcut.addable; }
    QString gnomeShortcutMessage() const override { return m_shortcut.message; }
    bool gnomeShortcutFailed() const override { return m_shortcut.failed; }
    void addGnomeShortcut() override;
    void removeGnomeShortcut() override;

private:
    struct ShortcutView {
        bool offered = false;
        bool present = false;
        bool addable = false;
        QString details;
        QString message;
        bool failed = false;
    };
    // Reads GNOME's shortcuts and the keyboard's readability again; `message` and `failed` are
    // what the last action said.
    void refreshGnomeShortcut(const QString& message = {}, bool failed = false);

    MenuBarControlling& m_controller;
    std::shared_ptr<ConfigurationPresenting> m_presenter;
    bool m_portal = false;
    bool m_trayShown = true;
    ShortcutView m_shortcut;
};

}  // namespace vocalith
