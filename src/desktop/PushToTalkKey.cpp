#include "desktop/PushToTalkKey.h"

#include <QDir>
#include <QSettings>

#include <libevdev/libevdev.h>

namespace vocalith {

PushToTalkKey PushToTalkKey::fromName(const QString& name)
{
    PushToTalkKey key;
    key.name = name.trimmed().toLower();
    if (key.name.isEmpty()) {
        return key;
    }
    const QByteArray evdevName = "KEY_" + key.name.toUpper().toLatin1();
    const int code = libevdev_event_code_from_name(EV_KEY, evdevName.constData());
    key.evdevCode = code >= 0 ? code : -1;
    return key;
}

PushToTalkKey PushToTalkKey::configured()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    const QSettings settings(base + QStringLiteral("/Vocalith/Vocalith.conf"), QSettings::IniFormat);
    const QString name = settings.value(QStringLiteral("Vocalith.PushToTalkKey")).toString().trimmed();
    return fromName(name.isEmpty() ? QStringLiteral("fn") : name);
}

}  // namespace vocalith
