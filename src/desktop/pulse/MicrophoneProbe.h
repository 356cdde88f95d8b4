#pragma once

#include "core/DesktopInterfaces.h"

namespace vocalith {

// Asks the PulseAudio (or PipeWire-pulse) server whether there is a default source to record
// from; never starts one; gives up after a few seconds.
MicrophoneStatus probeMicrophone();

}  // namespace vocalith
