#pragma once

#include "core/Result.h"

#include <QString>

namespace vocalith {

// The XDG autostart entry that starts Vocalith at login: $XDG_CONFIG_HOME/autostart/
// app.vocalith.Vocalith.desktop (~/.config when the variable is unset or relative).
class AutostartEntry {
public:
    // `command` is what the entry runs (the path of `vocalith`).
    explicit AutostartEntry(QString command, QString path = defaultPath());

    static QString defaultPath();
    const QString& path() const { return m_path; }

    // An entry that a desktop would run: present and not switched off with Hidden=true.
    bool isEnabled() const;
    // Writes the entry whole (or not at all), or removes it.
    Result<void> setEnabled(bool enabled) const;

    QByteArray contents() const;

private:
    QString m_command;
    QString m_path;
};

}  // namespace vocalith
