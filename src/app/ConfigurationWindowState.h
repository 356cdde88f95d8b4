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

private:
    MenuBarControlling& m_controller;
    std::shared_ptr<ConfigurationPresenting> m_presenter;
    bool m_portal = false;
};

}  // namespace vocalith
