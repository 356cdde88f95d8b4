#pragma once

#include "core/Result.h"

#include <QByteArray>

namespace vocalith {

// Writes 16-bit PCM mono into a RIFF/WAVE file. The header's sizes are filled in by `finish`.
class WavFileWriter {
public:
    WavFileWriter() = default;
    ~WavFileWriter();  // closes the descriptor
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Takes ownership of `fd` and writes a header for an empty file at `sampleRate`.
    Result<void> open(int fd, int sampleRate);
    // Appends little-endian 16-bit samples.
    Result<void> append(const QByteArray& samples);
    // Completes the header and closes the file.
    Result<void> finish();

    qint64 dataBytes() const { return m_dataBytes; }

private:
    Result<void> writeAt(qint64 offset, const char* data, qint64 size);

    int m_fd = -1;
    qint64 m_dataBytes = 0;
};

}  // namespace vocalith
