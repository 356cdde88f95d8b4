#pragma once

#include <QString>

namespace vocalith {

// Whether the sound server answers and has a default source to record from.
struct MicrophoneStatus {
    bool serverReachable = false;
    QString defaultSource;  // empty: none
    QString problem;        // why there is nothing to record from

    bool usable() const { return serverReachable && !defaultSource.isEmpty(); }
};

// Asks the PulseAudio (or PipeWire-pulse) server; never starts one; gives up after a few
// seconds.
MicrophoneStatus probeMicrophone();

}  // namespace vocalith
