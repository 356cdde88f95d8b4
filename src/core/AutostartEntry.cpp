#include "core/AutostartEntry.h"

#include "core/Preferences.h"
#include "core/XdgBaseDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

namespace vocalith {

AutostartEntry::AutostartEntry(QString command, QString path) : m_command(std::move(command)), m_path(std::move(path))
{
}

QString AutostartEntry::defaultPath()
{
    return xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + QStringLiteral("/autostart/app.vocalith.Vocalith.desktop");
}

bool AutostartEntry::isEnabled() const
{
    if (!QFileInfo::exists(m_path)) {
        return false;
    }
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    // A desktop skips an entry marked Hidden=true, as if it were not there.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed() == "Hidden=true") {
            return false;
        }
    }
    return true;
}

QByteArray AutostartEntry::contents() const
{
    // Exec takes the path quoted when it holds a space; a quote or backslash is escaped.
    QString exec = m_command;
    if (exec.contains(u' ') || exec.contains(u'"') || exec.contains(u'\\')) {
        exec.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        exec = u'"' + exec + u'"';
    }
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Vocalith\n"
                             "Comment=Start push-to-talk dictation when you log in\n"
                             "Exec=") +
           exec.toUtf8() +
           QByteArrayLiteral("\n"
                             "Icon=app.vocalith.Vocalith\n"
                             "Terminal=false\n"
                             "NoDisplay=true\n"
                             "X-GNOME-Autostart-enabled=true\n");
}

Result<void> AutostartEntry::setEnabled(bool enabled) const
{
    if (!enabled) {
        if (QFileInfo::exists(m_path) && !QFile::remove(m_path)) {
            return Error::make(PreferenceError::notSaved,
                               QStringLiteral("The autostart entry %1 could not be removed.").arg(m_path));
        }
        return {};
    }
    QSaveFile file(m_path);
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath()) || !file.open(QIODevice::WriteOnly) ||
        file.write(contents()) != contents().size() || !file.commit()) {
        return Error::make(
            PreferenceError::notSaved,
            QStringLiteral("The autostart entry %1 could not be written: %2").arg(m_path, file.errorString()));
    }
    return {};
}

}  // namespace vocalith
