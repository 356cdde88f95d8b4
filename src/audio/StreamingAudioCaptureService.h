#pragma once

#include "core/CaptureInterfaces.h"

#include <QString>

#include <memory>
#include <mutex>

namespace vocalith {

// Live capture of the default microphone for streaming transcription. Each block of 4096
// frames at the device's rate is converted to 16 kHz 16-bit mono, appended to
// "vocalith-stream-<UUID>.wav" in the recordings folder and handed to the current chunk stream.
// The blocks are processed on the capture thread; `start`, `pcmChunkStream` and `stop` may be
// called from any thread, the level read at any moment.
class StreamingAudioCaptureService : public StreamingAudioCapturing {
public:
    static constexpr qint64 bufferSize = 4096;
    static constexpr int targetSampleRate = 16000;

    StreamingAudioCaptureService();
    // A capture still running is stopped, its stream finished and its file deleted.
    ~StreamingAudioCaptureService() override;

    Result<void> start() override;
    // Blocks converted before the first call go to the file only. A stream handed out earlier
    // is finished, so its reader is not left waiting for audio that will never come.
    AsyncStream<QByteArray>::Pointer pcmChunkStream() override;
    Result<QString> stop() override;
    std::optional<float> currentNormalizedInputLevel() override;
    qint64 firstAudioFrameTime() const override;

private:
    struct Capture;

    void processBlock(Capture& capture, const float* samples, qint64 frames);
    void handOn(Capture& capture, const QByteArray& chunk);

    std::mutex m_controlMutex;           // serialises start and stop; never taken by the capture thread
    std::unique_ptr<Capture> m_capture;  // under m_controlMutex

    mutable std::mutex m_mutex;  // the fields below; held only for a read or a write
    bool m_capturing = false;
    float m_latestLevel = 0;
    AsyncStream<QByteArray>::Pointer m_continuation;
    qint64 m_lastFirstAudioFrameTime = 0;
};

}  // namespace vocalith
