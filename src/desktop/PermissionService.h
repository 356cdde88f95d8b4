#pragma once

#include "core/DesktopInterfaces.h"

#include <functional>

namespace vocalith {

// Linux has no permission prompts for what dictation needs; each state is read from what
// actually works, afresh on every call, through probes the desktop platform supplies for the
// session (microphone: a default source to record from; accessibility: typing and the
// accessibility bus; inputMonitoring: a way to watch the push-to-talk key).
// Requests never prompt and never fail: they do what can be done and check again.
class PermissionService : public PermissionProviding {
public:
    struct Probes {
        std::function<bool()> microphone;
        std::function<bool()> accessibility;
        std::function<bool()> inputMonitoring;
        std::function<bool()> enableAccessibility;  // turns the accessibility bus on
    };

    explicit PermissionService(Probes probes);

    PermissionSnapshot snapshot() override;
    QCoro::Task<bool> requestMicrophoneAccess() override;
    bool requestAccessibilityAccess() override;
    bool requestInputMonitoringAccess() override;

private:
    Probes m_probes;
};

}  // namespace vocalith
