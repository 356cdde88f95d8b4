/*
 * Writes a mono 16-bit WAV file through a descriptor it owns. `open` lays down a 44-byte header
 * with a data size of zero, `append` adds samples behind it, and `finish` patches the two size
 * fields. Each write goes to an explicit offset derived from m_dataBytes, so patching the header
 * does not disturb the position of the audio.
 */
#include "audio/WavFileWriter.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace vocalith {

namespace {

// 12 bytes of RIFF preamble, 24 of "fmt " chunk and 8 of "data" chunk header.
constexpr qint64 headerSize = 44;
constexpr int bytesPerSample = 2;

void putLE32(char* at, quint32 value)
{
    qToLittleEndian(value, at);
}

void putLE16(char* at, quint16 value)
{
    qToLittleEndian(value, at);
}

Error writeError(int error)
{
    return Error::make(
        GenericError::file,
        QStringLiteral("Could not write the recording: %1.").arg(QString::fromLocal8Bit(std::strerror(error))));
}

}  // namespace

WavFileWriter::~WavFileWriter()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Result<void> WavFileWriter::open(int fd, int sampleRate)
{
    m_fd = fd;
    m_dataBytes = 0;
    char header[headerSize];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 while there is no audio.
    putLE32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    putLE32(header + 16, 16);
    putLE16(header + 20, 1);  // integer PCM
    putLE16(header + 22, 1);  // mono
    putLE32(header + 24, static_cast<quint32>(sampleRate));
    // Bytes per second; 16000 Hz gives 32000.
    putLE32(header + 28, static_cast<quint32>(sampleRate * bytesPerSample));
    putLE16(header + 32, bytesPerSample);
    putLE16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    putLE32(header + 40, 0);
    return writeAt(0, header, headerSize);
}

Result<void> WavFileWriter::append(const QByteArray& samples)
{
    if (m_fd < 0) {
        return writeError(EBADF);
    }
    // RIFF sizes are 32-bit: past that the file would be unreadable, so stop growing it.
    if (headerSize + m_dataBytes + samples.size() > std::numeric_limits<quint32>::max()) {
        return writeError(EFBIG);
    }
    Result<void> written = writeAt(headerSize + m_dataBytes, samples.constData(), samples.size());
    // The count grows only after a complete write, so the next chunk overwrites the remains of a
    // failed one.
    if (written.ok()) {
        m_dataBytes += samples.size();
    }
    return written;
}

Result<void> WavFileWriter::finish()
{
    if (m_fd < 0) {
        return writeError(EBADF);
    }
    char size[4];
    putLE32(size, static_cast<quint32>(36 + m_dataBytes));
    Result<void> riff = writeAt(4, size, 4);
    putLE32(size, static_cast<quint32>(m_dataBytes));
    Result<void> data = writeAt(40, size, 4);
    const int closed = ::close(m_fd);
    // Taken right after `close`, before another call can change errno.
    const int closeError = errno;
    // Later calls now fail with EBADF, and the destructor does not close the descriptor twice.
    m_fd = -1;
    if (!riff.ok()) {
        return riff;
    }
    if (!data.ok()) {
        return data;
    }
    return closed < 0 ? Result<void>(writeError(closeError)) : Result<void>();
}

Result<void> WavFileWriter::writeAt(qint64 offset, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, data, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return writeError(errno);
        }
        // `pwrite` may accept only part of the data; the loop goes on behind what was written.
        data += n;
        offset += n;
        size -= n;
    }
    return {};
}

}  // namespace vocalith
