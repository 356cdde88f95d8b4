#pragma once

#include "core/CaptureInterfaces.h"

#include <QString>

#include <memory>
#include <mutex>

namespace vocalith {

// Records the default microphone into "vocalith-<UUID>.m4a" (AAC-LC, 44.1 kHz, mono) in the
// recordings folder, encoding on the capture thread while the audio arrives. `start` and
// `stop` may be called from any thread (one at a time); the level may be read from any thread
// at any moment, including while `stop` runs.
class AudioCaptureService : public AudioCapturing {
public:
    AudioCaptureService();
    // A recording still running is stopped and its file deleted: nobody will ever own it.
    ~AudioCaptureService() override;

    Result<void> start() override;
    Result<QString> stop() override;
    std::optional<float> currentNormalizedInputLevel() override;
    qint64 firstAudioFrameTime() const override;

    // Samples (at 44.1 kHz) that went into the last file `stop` returned.
    qint64 lastRecordingFrames() const;

private:
    struct Recording;

    std::mutex m_controlMutex;               // serialises start and stop; never taken by the capture thread
    std::unique_ptr<Recording> m_recording;  // under m_controlMutex

    mutable std::mutex m_mutex;  // the fields below; held only for a read or a write
    bool m_recordingActive = false;
    float m_averagePowerDb = 0;
    float m_peakPowerDb = 0;
    qint64 m_lastRecordingFrames = 0;
    qint64 m_lastFirstAudioFrameTime = 0;
};

}  // namespace vocalith
