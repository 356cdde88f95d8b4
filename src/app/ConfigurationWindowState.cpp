#include "app/ConfigurationWindowState.h"

namespace vocalith {

ConfigurationWindowState::ConfigurationWindowState(MenuBarControlling& controller, const AccountControlling& account,
                                                   const PermissionControlling& permissions,
                                                   std::shared_ptr<ConfigurationPresenting> presenter, QObject* parent)
    : ConfigurationControlling(account, permissions, parent), m_controller(controller),
      m_presenter(std::move(presenter))
{
}

void ConfigurationWindowState::showConfiguration()
{
    m_presenter->show(m_controller);
}

void ConfigurationWindowState::closeConfiguration()
{
    m_presenter->close();
}

}  // namespace vocalith
