#pragma once

#include "core/Result.h"

#include <QtGlobal>

#include <memory>

namespace vocalith {

// Encodes mono float audio at 44.1 kHz to AAC-LC in an MPEG-4 audio (.m4a) file as it is
// written, so that finishing only flushes the last frames and writes the index.
//
// The encoding runs in a helper process (vocalith-audio-codec) that lives from `open` to
// `finish`: FFmpeg and the dozens of codec libraries it links (about 18 MB resident) are never
// loaded into the application, which stays small between dictations. The samples reach the
// helper through a socket without ever blocking the caller (what the socket cannot take at once
// waits in memory); `finish` hands over the rest and waits for the helper to write the index.
class AacFileEncoder {
public:
    static constexpr int sampleRate = 44100;

    AacFileEncoder();
    ~AacFileEncoder();  // an unfinished file stays unfinished (the helper is stopped)
    AacFileEncoder(const AacFileEncoder&) = delete;
    AacFileEncoder& operator=(const AacFileEncoder&) = delete;

    // Takes ownership of `fd` (a new, empty, seekable file) and starts the encoder on it.
    Result<void> open(int fd);
    // Appends samples in -1...1. After a failure every later call fails the same way.
    Result<void> write(const float* samples, qint64 frames);
    // Hands over the last samples, then waits for the encoder to flush and write the index.
    Result<void> finish();

    // Samples handed to `write` so far.
    qint64 framesWritten() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vocalith
