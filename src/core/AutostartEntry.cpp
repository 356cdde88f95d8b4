#include "core/AutostartEntry.h"

#include "core/Preferences.h"
#include "core/XdgBaseDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>

#include <algorithm>

namespace vocalith {

AutostartEntry::AutostartEntry(QString program, QString path) : m_program(std::move(program)), m_path(std::move(path))
{
}

QString AutostartEntry::execValue(const QString& program)
{
    if (!QDir::isAbsolutePath(program)) {
        return {};
    }
    // An argument holding a reserved character is quoted, and inside the quotes a double quote,
    // backtick, dollar sign or backslash takes a backslash. A percent sign would start a field
    // code: %% is a plain one.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument = program;
    argument.replace(u'%', QStringLiteral("%%"));
    if (std::any_of(program.begin(), program.end(), [](QChar c) { return reserved.contains(c); })) {
        QString quoted;
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
                quoted += u'\\';
            }
            quoted += c;
        }
        argument = u'"' + quoted + u'"';
    }
    // The value is then a string of the file, where a backslash is written \\ and a line break,
    // tab or carriage return has its escape.
    QString value;
    for (const QChar c : argument) {
        if (c == u'\\') {
            value += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            value += QStringLiteral("\\n");
        } else if (c == u'\t') {
            value += QStringLiteral("\\t");
        } else if (c == u'\r') {
            value += QStringLiteral("\\r");
        } else {
            value += c;
        }
    }
    return value;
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
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Vocalith\n"
                             "Comment=Start push-to-talk dictation when you log in\n"
                             "Exec=") +
           execValue(m_program).toUtf8() +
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
    if (execValue(m_program).isEmpty()) {
        return Error::make(PreferenceError::notSaved,
                           QStringLiteral("The vocalith program was not found, so no autostart entry can start it."));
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
