#pragma once

#include "core/CredentialInterfaces.h"

#include <QString>

#include <mutex>

class QSettings;

namespace vocalith {

// A random identifier for this installation, created once and kept in the preferences.
class DeviceIdentityStore : public DeviceIdentifying {
public:
    static DeviceIdentityStore& shared();

    // `settings` must outlive the store; without one the application's preferences file is used.
    explicit DeviceIdentityStore(QSettings* settings = nullptr);

    QString deviceID() override;

    static constexpr const char* preferenceKey = "Vocalith.DeviceIdentifier";

private:
    QSettings* m_settings;
    std::mutex m_lock;
};

// The application's preferences: the INI file $XDG_CONFIG_HOME/Vocalith/Vocalith.conf.
QString preferencesFilePath();

}  // namespace vocalith
