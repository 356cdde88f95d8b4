/*
 * Turns blocks of float samples into decibel readings and those into a level from 0 to 1.
 * `measurePower` and `normalizedLevel` do this in two steps, so a reading can be stored in
 * between; `computeLevel` does both at once.
 */
#include "audio/InputLevel.h"

#include <algorithm>
#include <cmath>

namespace vocalith {

namespace {

float decibels(double amplitude, double floor)
{
    // The floor keeps log10 away from 0. An amplitude of 0.1 gives -20 dB.
    return static_cast<float>(20.0 * std::log10(std::max(amplitude, floor)));
}

float normalizedPower(float decibels)
{
    // -25 dB gives 0.5. Values above 0 dB exceed 1 here and are clamped by `normalizedLevel`.
    return (std::max(decibels, -50.0f) + 50.0f) / 50.0f;
}

struct Amplitudes {
    double rms = 0;
    double peak = 0;
};

// Divides by `frames`, so callers must rule out an empty block first.
Amplitudes measureAmplitudes(const float* samples, qint64 frames, int channels)
{
    double sumOfSquares = 0;
    double peak = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const double x = samples[i * channels];
        sumOfSquares += x * x;
        peak = std::max(peak, std::abs(x));
    }
    return {std::sqrt(sumOfSquares / static_cast<double>(frames)), peak};
}

}  // namespace

PowerReading measurePower(const float* samples, qint64 frames, int channels)
{
    if (samples == nullptr || frames <= 0 || channels <= 0) {
        return {};
    }
    const Amplitudes amplitudes = measureAmplitudes(samples, frames, channels);
    // 1e-8 is -160 dB, the floor a meter shows for digital silence.
    return {decibels(amplitudes.rms, 1e-8), decibels(amplitudes.peak, 1e-8)};
}

float normalizedLevel(float averagePowerDb, float peakPowerDb)
{
    // An average of -20 dB and a peak of -10 dB give 0.55 * 0.6 + 0.45 * 0.8 = 0.69.
    const float level = 0.55f * normalizedPower(averagePowerDb) + 0.45f * normalizedPower(peakPowerDb);
    // Written as a negation so that NaN, which fails every comparison, also ends up as 0.
    if (!(level > 0.0f)) {
        return 0.0f;
    }
    return std::min(level, 1.0f);
}

float computeLevel(const float* samples, qint64 frames, int channels)
{
    if (samples == nullptr || frames <= 0 || channels <= 0) {
        return 0.0f;
    }
    const Amplitudes amplitudes = measureAmplitudes(samples, frames, channels);
    return normalizedLevel(decibels(amplitudes.rms, 1e-10), decibels(amplitudes.peak, 1e-10));
}

}  // namespace vocalith
