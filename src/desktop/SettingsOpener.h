#pragma once

#include "core/DesktopInterfaces.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace vocalith {

// The settings pages the configuration window can send the user to.
enum class SettingsPane { microphone, accessibility, inputMonitoring };

// "microphone", "accessibility", "inputMonitoring".
std::optional<SettingsPane> settingsPaneFromName(const QString& name);
QString settingsPaneName(SettingsPane pane);

// One place to try: a desktop settings program with its arguments, or a web page.
struct SettingsAddress {
    QString program;
    QStringList arguments;
    QUrl url;

    friend bool operator==(const SettingsAddress&, const SettingsAddress&) = default;
};

// The places for a pane, first tried first: the desktop's own settings page where it has
// one (`desktop` as in XDG_CURRENT_DESKTOP), then the help page for that permission.
QList<SettingsAddress> settingsAddresses(SettingsPane pane, const QString& desktop);

// Opens the first address that opens; says nothing when none does.
class SettingsOpener : public SettingsOpening {
public:
    using Launcher = std::function<bool(const SettingsAddress&)>;

    SettingsOpener();  // the current desktop, programs found on PATH, the default browser
    SettingsOpener(QString desktop, Launcher launcher);

    bool open(SettingsPane pane) const;
    bool open(const QString& paneName) override;

    static bool launch(const SettingsAddress& address);

private:
    QString m_desktop;
    Launcher m_launcher;
};

}  // namespace vocalith
