#pragma once

#include "core/Result.h"

#include <QtGlobal>

#include <memory>

namespace vocalith {

// Encodes mono float audio at 44.1 kHz to AAC-LC in an MPEG-4 audio (.m4a) file as it is
// written, so that finishing only flushes the last frames and writes the index.
class AacFileEncoder {
public:
    static constexpr int sampleRate = 44100;
    static constexpr int bitRate = 96000;

    AacFileEncoder();
    ~AacFileEncoder();  // closes the descriptor; an unfinished file stays unfinished
    AacFileEncoder(const AacFileEncoder&) = delete;
    AacFileEncoder& operator=(const AacFileEncoder&) = delete;

    // Takes ownership of `fd` (a new, empty, seekable file) and writes the file header.
    Result<void> open(int fd);
    // Appends samples in -1...1. After a failure every later call fails the same way.
    Result<void> write(const float* samples, qint64 frames);
    // Flushes the encoder, writes the trailer and closes the file.
    Result<void> finish();

    // Samples handed to `write` so far.
    qint64 framesWritten() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vocalith
