#pragma once

#include "core/Result.h"

#include <QString>

namespace vocalith {

// The XDG autostart entry that starts Vocalith at login: $XDG_CONFIG_HOME/autostart/
// app.vocalith.Vocalith.desktop (~/.config when the variable is unset or relative).
class AutostartEntry {
public:
    // `program` is what the entry runs: the absolute path of `vocalith`. The entry cannot be
    // turned on without one, so that it never starts whatever PATH finds first.
    explicit AutostartEntry(QString program, QString path = defaultPath());

    static QString defaultPath();
    // The Exec value that runs `program` with no arguments, quoted and escaped by freedesktop.org's
    // desktop-entry rules; empty for a path that is not absolute.
    static QString execValue(const QString& program);
    const QString& path() const { return m_path; }

    // An entry that a desktop would run: present and not switched off with Hidden=true.
    bool isEnabled() const;
    // Writes the entry whole (or not at all), or removes it.
    Result<void> setEnabled(bool enabled) const;

    QByteArray contents() const;

private:
    QString m_program;
    QString m_path;
};

}  // namespace vocalith
