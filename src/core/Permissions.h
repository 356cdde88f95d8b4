/*
 * Holds three permission states as one value that can be copied and compared, with a text for each
 * state; a new snapshot starts as undetermined throughout.
 */
#pragma once

#include <QString>

namespace vocalith {

enum class PermissionState { granted, denied, notDetermined };

inline QString rawValue(PermissionState state)
{
    switch (state) {
    case PermissionState::granted:
        return QStringLiteral("granted");
    case PermissionState::denied:
        return QStringLiteral("denied");
    case PermissionState::notDetermined:
        // Leaves the switch for the return below, which also covers a value outside the
        // enumeration.
        break;
    }
    return QStringLiteral("notDetermined");
}

struct PermissionSnapshot {
    PermissionState microphone = PermissionState::notDetermined;
    PermissionState accessibility = PermissionState::notDetermined;
    PermissionState inputMonitoring = PermissionState::notDetermined;

    friend bool operator==(const PermissionSnapshot&, const PermissionSnapshot&) = default;
};

}  // namespace vocalith
