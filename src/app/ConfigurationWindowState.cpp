/*
 * Tells the configuration window what this desktop lets the application do, and carries out the
 * few actions the window offers there. Whether typing goes through the portal is settled in the
 * constructor and decides how the consent methods answer. The tray flag and the shortcut view are
 * snapshots: showConfiguration takes both before the window opens, and adding or removing the
 * shortcut takes the second again. The remaining texts are worked out from the environment when
 * asked. Changes reach the window as signals, after which it reads the getters again.
 */
#include "app/ConfigurationWindowState.h"

#include "app/cli/CompositorBindings.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/PushToTalkKey.h"
#include "desktop/gnome/GnomeCustomShortcut.h"
#include "desktop/portal/PortalTyper.h"
#include "desktop/portal/RemoteDesktopSession.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace vocalith {

ConfigurationWindowState::ConfigurationWindowState(MenuBarControlling& controller, const AccountControlling& account,
                                                   const PermissionControlling& permissions,
                                                   std::shared_ptr<ConfigurationPresenting> presenter, QObject* parent)
    : ConfigurationControlling(account, permissions, parent), m_controller(controller),
      m_presenter(std::move(presenter))
{
    // Read once and kept: the consent answers and the destructor's clean-up must agree with the
    // choice made here.
    m_portal = DesktopPlatform(SessionDescription::fromEnvironment()).typesThroughPortal();
    if (m_portal) {
        // Guarded because the shared session holds the listener. The pointer is tested when the
        // listener runs and again when the queued call arrives, since this object may be destroyed
        // between the two.
        QPointer<ConfigurationWindowState> self(this);
        RemoteDesktopSession::shared().setListener([self](const RemoteDesktopSession::Status&) {
            if (!self) {
                return;
            }
            // Queued, so the signal goes out from this object's event loop and not from inside the
            // session's own status report.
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
    // The listener belongs to the shared session, so an instance that registered none leaves it
    // alone.
    if (m_portal) {
        RemoteDesktopSession::shared().setListener({});
    }
}

// Folds the session's six states into three words for the window. Without the portal there is no
// consent to ask for, so the answer is "granted".
QString ConfigurationWindowState::typingConsent() const
{
    if (!m_portal) {
        return QStringLiteral("granted");
    }
    // There is no default case, so a compiler can point out a state added later. One that slipped
    // through would end at "denied", the same as absent, refused and ended.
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

// Builds standing instructions first and then puts the present situation in front of them. Empty
// when typing does not go through the portal.
QString ConfigurationWindowState::typingConsentSteps() const
{
    if (!m_portal) {
        return {};
    }
    // In plain words: the portal's name and version are for `vocalith doctor`.
    const RemoteDesktopSession::Status status = RemoteDesktopSession::probe();
    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    QString steps;
    // With no portal there is no dialog to answer, so this text stands alone and skips the
    // additions below.
    if (status.state == RemoteDesktopSession::State::absent) {
        return tr("This desktop cannot let Vocalith type: ask whoever set up this computer to install the "
                  "desktop's portal for GNOME or KDE Plasma. Until then, dictated text goes to the clipboard.");
    }
    if (desktop.session().currentDesktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        steps = tr("Nothing to do: KDE Plasma lets Vocalith type without asking.");
    } else {
        steps = tr("Vocalith asks when it starts, or when you choose “Allow Vocalith to type” here: tick “Allow "
                   "remote interaction” and choose “Share” in the desktop's dialog.");
        // Below version 2 the user is told to expect the question at each start. From version 2
        // on, a restore token on disk picks "remembers"; without one the text says "will
        // remember".
        if (status.portalVersion < 2) {
            steps += u' ' + tr("This desktop asks again every time Vocalith starts.");
        } else if (QFileInfo::exists(RemoteDesktopSession::restoreTokenPath())) {
            steps += u' ' + tr("The desktop remembers your answer.");
        } else {
            steps += u' ' + tr("The desktop will remember your answer.");
        }
    }
    // The probe above tells what the portal offers; how this application's own request stands
    // comes from the shared session. Granted and not yet asked add nothing in front.
    const RemoteDesktopSession::State state = RemoteDesktopSession::shared().status().state;
    if (state == RemoteDesktopSession::State::asking) {
        steps = tr("The desktop is asking now: answer its \u201cRemote desktop\u201d dialog. ") + steps;
    } else if (state == RemoteDesktopSession::State::refused || state == RemoteDesktopSession::State::ended) {
        steps = tr("Typing is not allowed now; until it is, dictated text goes to the clipboard. ") + steps;
    }
    return steps;
}

void ConfigurationWindowState::allowTyping()
{
    RemoteDesktopSession::shared().start();
    // Sent at once so the window rereads the consent; what the session reports later comes through
    // the listener.
    emit typingConsentChanged();
}

void ConfigurationWindowState::showConfiguration()
{
    // Read as the window opens: a tray host or the input group may have come since.
    m_trayShown = DesktopPlatform(SessionDescription::fromEnvironment()).trayHost().has_value();
    // Done before show, so the window opens on a filled view. Without arguments it also clears
    // what an earlier add or remove said.
    refreshGnomeShortcut();
    m_presenter->show(m_controller);
}

// Fills a fresh view and puts it in place whole, so no field survives from the previous reading. A
// message from the caller wins over those found here, and each way out stores the view and emits
// the signal.
void ConfigurationWindowState::refreshGnomeShortcut(const QString& message, bool failed)
{
    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    ShortcutView view;
    view.message = message;
    view.failed = failed;
    // Outside GNOME the offered, present and addable flags stay false; just the caller's message
    // is passed on.
    if (!desktop.session().currentDesktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive)) {
        m_shortcut = view;
        emit gnomeShortcutChanged();
        return;
    }
    const GnomeCustomShortcut::Status status = GnomeCustomShortcut::status();
    auto describe = [](const GnomeShortcut& shortcut) {
        return tr("Name: %1\nCommand: %2\nKey: %3").arg(shortcut.name, shortcut.command, shortcut.binding);
    };
    const PushToTalkKey key = PushToTalkKey::configured();
    const std::vector<InputDeviceReport> devices = desktop.keyMonitoring(key).devices;
    // One readable device is enough for the key to be taken as seen without a GNOME shortcut.
    const bool evdevReads =
        std::any_of(devices.begin(), devices.end(), [](const InputDeviceReport& device) { return device.usable; });
    // Once there, it stays in view so it can be removed, whatever reads the keyboard now.
    view.present = status.present.has_value();
    // With no shortcut and a readable keyboard this is false; with no shortcut and no readable
    // keyboard it is true; with a shortcut it is true either way.
    view.offered = view.present || !evdevReads;
    if (!status.available) {
        // The failed flag changes together with the message, so the outcome the caller reported is
        // not turned into a failure by this reading.
        if (view.message.isEmpty()) {
            view.message = tr("GNOME's keyboard shortcuts cannot be reached here: %1.").arg(status.reason);
            view.failed = true;
        }
    } else if (status.present) {
        view.details = describe(*status.present);
    } else {
        QString note;
        const Result<GnomeShortcut> plan =
            GnomeCustomShortcut::planned(key, cli::CompositorBindings::frontProgram(), &note);
        // Before anything is added, the details show what would be written, and a plan that cannot
        // be made leaves addable false.
        if (plan) {
            view.addable = true;
            view.details = describe(plan.value());
            if (view.message.isEmpty()) {
                view.message = note;
            }
        } else if (view.message.isEmpty()) {
            view.message = plan.error().description;
            view.failed = true;
        }
    }
    m_shortcut = view;
    emit gnomeShortcutChanged();
}

// Plans again instead of using the details on show, so the key configured at this moment is the
// one written.
void ConfigurationWindowState::addGnomeShortcut()
{
    QString note;
    const Result<GnomeShortcut> plan =
        GnomeCustomShortcut::planned(PushToTalkKey::configured(), cli::CompositorBindings::frontProgram(), &note);
    // A failed plan hands its error on, so the one check below covers both planning and adding.
    const Result<GnomeShortcut> added =
        plan ? GnomeCustomShortcut::add(plan.value()) : Result<GnomeShortcut>(plan.error());
    if (!added) {
        refreshGnomeShortcut(tr("The shortcut was not added: %1").arg(added.error().description), true);
        return;
    }
    refreshGnomeShortcut(
        tr("Added. Press %1 once to start dictating and once more to stop.").arg(added.value().binding));
}

// Both outcomes end in a new reading, so the view shows what GNOME holds now and, after a removal,
// may offer the shortcut again.
void ConfigurationWindowState::removeGnomeShortcut()
{
    const Result<void> removed = GnomeCustomShortcut::remove();
    if (!removed) {
        refreshGnomeShortcut(tr("The shortcut was not removed: %1").arg(removed.error().description), true);
        return;
    }
    refreshGnomeShortcut(tr("Removed."));
}

void ConfigurationWindowState::closeConfiguration()
{
    m_presenter->close();
}

QString ConfigurationWindowState::compositorBindingNote() const
{
    return cli::CompositorBindings::forKey(PushToTalkKey::configured(), cli::CompositorBindings::command()).note;
}

// Uses the same key and command as compositorBindingNote; change them together, or the note will
// describe other lines.
QString ConfigurationWindowState::compositorBindingLines() const
{
    return cli::CompositorBindings::forKey(PushToTalkKey::configured(), cli::CompositorBindings::command())
        .lines.join(QLatin1Char('\n'));
}

// Gathers one sentence for each limit or route worth telling. On a session that is not Wayland and
// has a tray, the result is empty.
QString ConfigurationWindowState::desktopRoutes() const
{
    // What a person gets, in plain words; which protocol serves is for `vocalith doctor`.
    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    QStringList lines;
    const bool wayland = desktop.session().kind() == SessionDescription::Kind::waylandWithXWayland ||
                         desktop.session().kind() == SessionDescription::Kind::waylandWithoutXWayland;
    if (wayland) {
        const QString typer = desktop.typer().name;
        // Tested before the portal flag: when nothing can type, the clipboard is what the user
        // must hear about.
        if (typer == QLatin1String("none")) {
            lines << tr("Vocalith cannot type into other applications on this desktop: dictated text goes to the "
                        "clipboard, ready to paste.");
        } else if (m_portal) {
            lines << tr("Vocalith types into other applications with the desktop's permission.");
            // No value and an empty string both mean there is nothing to list, so the sentence
            // about pasting is left out.
            if (const std::optional<QString> pasted = desktop.pastedOnActiveLayout(); pasted && !pasted->isEmpty()) {
                lines << tr("Characters your keyboard layout lacks are pasted instead of typed: %1, emoji and other "
                            "scripts.")
                             .arg(*pasted);
            }
        } else {
            lines << tr("Vocalith types into other applications as a keyboard of its own.");
        }
    }
    // Asks for the tray again, while trayShown() keeps the answer from when the window was opened.
    if (const std::optional<QString> tray = desktop.trayHost(); !tray) {
        lines << tr("There is no tray icon on this desktop: open Vocalith from the application launcher to come back "
                    "to this window.");
    }
    return lines.join(u'\n');
}

}  // namespace vocalith
