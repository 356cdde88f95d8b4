#include "app/ConfigurationWindowState.h"

#include "app/cli/CompositorBindings.h"
#include "desktop/PushToTalkKey.h"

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

QString ConfigurationWindowState::compositorBindingNote() const
{
    return cli::CompositorBindings::forKey(PushToTalkKey::configured(), cli::CompositorBindings::command()).note;
}

QString ConfigurationWindowState::compositorBindingLines() const
{
    return cli::CompositorBindings::forKey(PushToTalkKey::configured(), cli::CompositorBindings::command())
        .lines.join(QLatin1Char('\n'));
}

}  // namespace vocalith
