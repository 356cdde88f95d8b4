#pragma once

#include "core/AsyncStream.h"
#include "core/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace vocalith {

// Microphone capture. `stop` hands over the finished recording's path; the caller owns the file.
class AudioCapturing {
public:
    virtual ~AudioCapturing() = default;
    virtual Result<void> start() = 0;
    virtual Result<QString> stop() = 0;
    // 0...1, or nothing while not recording.
    virtual std::optional<float> currentNormalizedInputLevel() = 0;
    // The instant the last stopped recording's first sample was captured, in monotonic
    // nanoseconds (core/DictationTiming.h); 0 when it had none.
    virtual qint64 firstAudioFrameTime() const { return 0; }
};

// Live capture: also hands out the 16 kHz 16-bit mono PCM chunks of the running recording.
class StreamingAudioCapturing : public AudioCapturing {
public:
    virtual AsyncStream<QByteArray>::Pointer pcmChunkStream() = 0;
};

}  // namespace vocalith
