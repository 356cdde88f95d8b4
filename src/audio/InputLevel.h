#pragma once

#include <QtGlobal>

namespace vocalith {

// What a meter shows for silence: far below anything the normalisation can see.
inline constexpr float silencePowerDb = -160.0f;

// Average (RMS) and peak power of one channel of a block, in dB relative to full scale.
struct PowerReading {
    float averagePowerDb = silencePowerDb;
    float peakPowerDb = silencePowerDb;
};

// Power of channel 0 of `frames` interleaved float frames; silence reads silencePowerDb.
PowerReading measurePower(const float* samples, qint64 frames, int channels);

// The HUD level from a meter reading: -50 dB and below count as 0, 0 dB as 1; the steadier
// average weighs 0.55 and the peak 0.45. The result is clamped to 0...1.
float normalizedLevel(float averagePowerDb, float peakPowerDb);

// Level of one block of interleaved float frames (channel 0 only); 0 for an empty block.
float computeLevel(const float* samples, qint64 frames, int channels);

}  // namespace vocalith
