#include "app/ConfigurationWindowState.h"

#include "app/cli/CompositorBindings.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/PushToTalkKey.h"
#include "desktop/portal/PortalTyper.h"
#include "desktop/portal/RemoteDesktopSession.h"

#include <QMetaObject>
#include <QPointer>

namespace vocalith {

ConfigurationWindowState::ConfigurationWindowState(MenuBarControlling& controller, const AccountControlling& account,
                                                   const PermissionControlling& permissions,
                                                   std::shared_ptr<ConfigurationPresenting> presenter, QObject* parent)
    : ConfigurationControlling(account, permissions, parent), m_controller(controller),
      m_presenter(std::move(presenter))
{
    m_portal = DesktopPlatform(SessionDescription::fromEnvironment()).typesThroughPortal();
    if (m_portal) {
        QPointer<ConfigurationWindowState> self(this);
        RemoteDesktopSession::shared().setListener([self](const RemoteDesktopSession::Status&) {
            if (!self) {
                return;
            }
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self) {
                        emit self->typingConsentChanged();
                    }
                },
                Qt::QueuedConnection);
        });
    }
}

ConfigurationWindowState::~ConfigurationWindowState()
{
    if (m_portal) {
        RemoteDesktopSession::shared().setListener({});
    }
}

QString ConfigurationWindowState::typingConsent() const
{
    if (!m_portal) {
        return QStringLiteral("granted");
    }
    switch (RemoteDesktopSession::shared().status().state) {
    case RemoteDesktopSession::State::granted:
        return QStringLiteral("granted");
    case RemoteDesktopSession::State::notAsked:
    case RemoteDesktopSession::State::asking:
        return QStringLiteral("notDetermined");
    case RemoteDesktopSession::State::absent:
    case RemoteDesktopSession::State::refused:
    case RemoteDesktopSession::State::ended:
        break;
    }
    return QStringLiteral("denied");
}

QString ConfigurationWindowState::typingConsentSteps() const
{
    if (!m_portal) {
        return {};
    }
    const RemoteDesktopSession::Status status = RemoteDesktopSession::shared().status();
    QString steps = DesktopPlatform(SessionDescription::fromEnvironment()).portalConsentSteps();
    if (status.state == RemoteDesktopSession::State::asking) {
        steps = tr("The desktop is asking now: answer its \u201cRemote desktop\u201d dialog. ") + steps;
    } else if (status.state == RemoteDesktopSession::State::refused ||
               status.state == RemoteDesktopSession::State::ended) {
        steps = tr("Typing is %1 (%2); until it is allowed, dictated text goes to the clipboard. ")
                    .arg(describe(status.state), status.detail) +
                steps;
    }
    return steps;
}

void ConfigurationWindowState::allowTyping()
{
    RemoteDesktopSession::shared().start();
    emit typingConsentChanged();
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
    QString routes = tr("Typing: %1\nClipboard: %2").arg(desktop.typer().reason, desktop.clipboard().reason);
    if (m_portal) {
        if (const std::optional<QString> pasted = desktop.pastedOnActiveLayout(); pasted && !pasted->isEmpty()) {
            routes += tr("\nPasted rather than typed (the active layout lacks them): %1, emoji and other scripts")
                          .arg(*pasted);
        }
    }
    if (const std::optional<QString> tray = desktop.trayHost(); !tray) {
        routes += tr("\nNo tray icon here (no tray host on the session bus): opening Vocalith from the application "
                     "launcher brings up this window.");
    }
    return routes;
}

}  // namespace vocalith
