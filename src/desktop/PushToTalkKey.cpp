#include "desktop/PushToTalkKey.h"

#include "desktop/evdev/EvdevKeyCodes.h"

#include <QDir>
#include <QSettings>

namespace vocalith {

PushToTalkKey PushToTalkKey::fromName(const QString& name)
{
    PushToTalkKey key;
    key.name = name.trimmed().toLower();
    key.evdevCode = evdevKeyCode(key.name);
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
