/*
 * Leads the user to the settings page for a permission. A pane name is turned into a pane, the
 * pane and the current desktop into an ordered list of addresses, and each address goes to the
 * launcher until one reports success. The launcher is passed in, so the choice of addresses does
 * not depend on how they are opened; the default one starts programs detached and hands web pages
 * to the desktop.
 */
#include "desktop/SettingsOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace vocalith {

namespace {

const QString helpBase = QStringLiteral("https://vocalith.app/help/linux/");

SettingsAddress program(const QString& name, QStringList arguments)
{
    return SettingsAddress{name, std::move(arguments), {}};
}

}  // namespace

std::optional<SettingsPane> settingsPaneFromName(const QString& name)
{
    // Compares against settingsPaneName, so the spelling of each name lives in one place. A new
    // pane must be added to this list as well, or its name will not be recognized. The match is
    // case-sensitive.
    for (const SettingsPane pane :
         {SettingsPane::microphone, SettingsPane::accessibility, SettingsPane::inputMonitoring}) {
        if (settingsPaneName(pane) == name) {
            return pane;
        }
    }
    return std::nullopt;
}

QString settingsPaneName(SettingsPane pane)
{
    switch (pane) {
    case SettingsPane::microphone:
        return QStringLiteral("microphone");
    case SettingsPane::accessibility:
        return QStringLiteral("accessibility");
    case SettingsPane::inputMonitoring:
        // Leaves the switch for the return below, which gives the function a result on every path.
        break;
    }
    return QStringLiteral("inputMonitoring");
}

QList<SettingsAddress> settingsAddresses(SettingsPane pane, const QString& desktop)
{
    // The variable is a colon-separated list: "ubuntu:GNOME" becomes "ubuntu" and "gnome". Whole
    // entries are compared, so a desktop whose name merely contains "kde" does not match.
    const QStringList desktops = desktop.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const bool gnome = desktops.contains(QStringLiteral("gnome")) || desktops.contains(QStringLiteral("unity"));
    const bool kde = desktops.contains(QStringLiteral("kde"));
    QList<SettingsAddress> addresses;
    switch (pane) {
    case SettingsPane::microphone:
        if (gnome) {
            addresses << program(QStringLiteral("gnome-control-center"), {QStringLiteral("sound")});
        }
        // Not an alternative to the GNOME test: a list that names both desktops gets both
        // programs, GNOME's first.
        if (kde) {
            addresses << program(QStringLiteral("systemsettings"), {QStringLiteral("kcm_pulseaudio")});
        }
        // Added on every desktop and after the programs, so the list is never empty and the web
        // page is the last resort.
        addresses << SettingsAddress{{}, {}, QUrl(helpBase + QStringLiteral("microphone"))};
        break;
    case SettingsPane::accessibility:
        if (gnome) {
            addresses << program(QStringLiteral("gnome-control-center"), {QStringLiteral("universal-access")});
        }
        if (kde) {
            addresses << program(QStringLiteral("systemsettings"), {QStringLiteral("kcm_access")});
        }
        addresses << SettingsAddress{{}, {}, QUrl(helpBase + QStringLiteral("accessibility"))};
        break;
    case SettingsPane::inputMonitoring:
        // No desktop has a page for reading keyboards: the help says how to join "input".
        addresses << SettingsAddress{{}, {}, QUrl(helpBase + QStringLiteral("input-monitoring"))};
        break;
    }
    return addresses;
}

SettingsOpener::SettingsOpener() : SettingsOpener(qEnvironmentVariable("XDG_CURRENT_DESKTOP"), &SettingsOpener::launch)
{
}

SettingsOpener::SettingsOpener(QString desktop, Launcher launcher)
    : m_desktop(std::move(desktop)), m_launcher(std::move(launcher))
{
}

bool SettingsOpener::open(SettingsPane pane) const
{
    for (const SettingsAddress& address : settingsAddresses(pane, m_desktop)) {
        // True means that the program was started or the address accepted, not that the page is
        // showing; later addresses are then not tried.
        if (m_launcher(address)) {
            return true;
        }
    }
    return false;
}

bool SettingsOpener::open(const QString& paneName)
{
    const std::optional<SettingsPane> pane = settingsPaneFromName(paneName);
    return pane && open(*pane);
}

bool SettingsOpener::launch(const SettingsAddress& address)
{
    if (!address.program.isEmpty()) {
        // A program that is not installed gives an empty path and so false, which sends open on to
        // the next address.
        const QString path = QStandardPaths::findExecutable(address.program);
        return !path.isEmpty() && QProcess::startDetached(path, address.arguments);
    }
    return address.url.isValid() && QDesktopServices::openUrl(address.url);
}

}  // namespace vocalith
