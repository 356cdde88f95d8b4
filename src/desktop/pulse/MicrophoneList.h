#pragma once

#include "core/DesktopInterfaces.h"

#include <vector>

namespace vocalith {

// The sources the PulseAudio (or PipeWire-pulse) server offers to record from, by name, the
// default one marked; monitors of outputs are left out. Empty when no server answers within a
// few seconds; never starts one.
std::vector<MicrophoneSource> listMicrophones();

}  // namespace vocalith
