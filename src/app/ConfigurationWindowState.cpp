#include "app/ConfigurationWindowState.h"

#include "app/cli/CompositorBindings.h"
#include "desktop/DesktopPlatform.h"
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

QString ConfigurationWindowState::desktopRoutes() const
{
    // On X11 the permission rows say it all; on Wayland which compositor protocols serve is
    // what a person needs to know.
    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    if (desktop.session().kind() != SessionDescription::Kind::waylandWithXWayland &&
        desktop.session().kind() != SessionDescription::Kind::waylandWithoutXWayland) {
        return {};
    }
    return tr("Typing: %1\nClipboard: %2").arg(desktop.typer().reason, desktop.clipboard().reason);
}

}  // namespace vocalith
