#pragma once

#include "core/AutostartEntry.h"
#include "core/Preferences.h"

namespace vocalith::cli {

// The desktop's check of a push-to-talk key name, for Preferences.
Preferences::KeyCheck pushToTalkKeyCheck();
// The autostart entry that runs this installation's `vocalith`.
AutostartEntry vocalithAutostartEntry();

}  // namespace vocalith::cli
