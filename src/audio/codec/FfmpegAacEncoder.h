#pragma once

#include "audio/AacFileEncoder.h"
#include "core/Result.h"

#include <QtGlobal>

#include <memory>

namespace vocalith {

// Encodes mono float audio at 44.1 kHz to AAC-LC in an MPEG-4 audio (.m4a) file as it is
// written, so that finishing only flushes the last frames and writes the index. FFmpeg runs in
// the audio codec helper only (see AacFileEncoder).
class FfmpegAacEncoder {
public:
    static constexpr int sampleRate = AacFileEncoder::sampleRate;
    static constexpr int bitRate = 96000;

    FfmpegAacEncoder();
    ~FfmpegAacEncoder();  // closes the descriptor; an unfinished file stays unfinished
    FfmpegAacEncoder(const FfmpegAacEncoder&) = delete;
    FfmpegAacEncoder& operator=(const FfmpegAacEncoder&) = delete;

    // As AacFileEncoder's, done here: `open` writes the header at once, `finish` flushes the
    // encoder, writes the trailer and closes the file.
    Result<void> open(int fd);
    Result<void> write(const float* samples, qint64 frames);
    Result<void> finish();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vocalith
