#pragma once

#include "core/Result.h"

#include <QByteArray>

#include <memory>

namespace vocalith {

// Converts interleaved float frames at the device's rate and channel count to 16 kHz, 16-bit
// little-endian mono.
class PcmResampler {
public:
    static constexpr int outputRate = 16000;

    PcmResampler();
    ~PcmResampler();
    PcmResampler(const PcmResampler&) = delete;
    PcmResampler& operator=(const PcmResampler&) = delete;

    // Fails with AudioCaptureError::failedToStart when no conversion from that format exists.
    Result<void> open(int inputRate, int inputChannels);
    // The converted samples of one block; empty when the converter produced nothing or failed.
    QByteArray convert(const float* samples, qint64 frames);
    // What the converter's filter still holds at the end of the input.
    QByteArray flush();

private:
    QByteArray run(const float* samples, int frames);

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vocalith
