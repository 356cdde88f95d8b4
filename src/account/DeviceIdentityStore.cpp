/*
 * Gives the installation one random identifier, created on the first request and read back from
 * the settings afterwards. The lock covers both lookup and creation, so two threads sharing a
 * store cannot each make their own.
 */
#include "account/DeviceIdentityStore.h"

#include "core/XdgBaseDirectory.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUuid>

#include <memory>

namespace vocalith {

QString preferencesFilePath()
{
    return xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Vocalith/Vocalith.conf");
}

DeviceIdentityStore& DeviceIdentityStore::shared()
{
    static DeviceIdentityStore instance;
    return instance;
}

DeviceIdentityStore::DeviceIdentityStore(QSettings* settings) : m_settings(settings) {}

QString DeviceIdentityStore::deviceID()
{
    std::lock_guard lock(m_lock);
    std::unique_ptr<QSettings> own;
    QSettings* settings = m_settings;
    if (!settings) {
        own = std::make_unique<QSettings>(preferencesFilePath(), QSettings::IniFormat);
        settings = own.get();
    }
    const QString key = QString::fromLatin1(preferenceKey);
    const QString stored = settings->value(key).toString().trimmed();
    // A blank stored value counts as none and is replaced.
    if (!stored.isEmpty()) {
        return stored;
    }
    const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    settings->setValue(key, created);
    // Written out now, without waiting for the settings object to be destroyed.
    settings->sync();
    return created;
}

}  // namespace vocalith
