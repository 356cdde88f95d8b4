#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/PushToTalkKey.h"

#include <functional>

namespace vocalith {

// Linux has no permission prompts for what dictation needs; each state is read from what
// actually works, afresh on every call:
//  - microphone: the sound server answers and has a default source;
//  - accessibility: the X server offers XTEST and the accessibility bus is enabled;
//  - inputMonitoring: an evdev keyboard with the push-to-talk key can be read, or (any key
//    but "fn") the X server offers XInput2.
// Requests never prompt and never fail: they do what can be done and check again.
class PermissionService : public PermissionProviding {
public:
    struct Probes {
        std::function<bool()> microphone;
        std::function<bool()> accessibility;
        std::function<bool()> inputMonitoring;
        std::function<bool()> enableAccessibility;  // turns the accessibility bus on
    };

    PermissionService();  // the production probes for the configured key
    explicit PermissionService(Probes probes);

    PermissionSnapshot snapshot() override;
    QCoro::Task<bool> requestMicrophoneAccess() override;
    bool requestAccessibilityAccess() override;
    bool requestInputMonitoringAccess() override;

    static bool canType(QString* reason = nullptr);
    static bool canWatchKey(const PushToTalkKey& key, QString* reason = nullptr);
    static bool hasAccessibility();

private:
    Probes m_probes;
};

}  // namespace vocalith
