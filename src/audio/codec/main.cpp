// vocalith-audio-codec: the one program of ours that loads FFmpeg, started for the length of one
// recording or one decoded file so that the application never maps FFmpeg's codec libraries.
//   vocalith-audio-codec encode-aac      mono 44.1 kHz float samples (native order) on standard
//                                        input, the .m4a file written to descriptor 3; "ok" on
//                                        standard output once the file is complete
//   vocalith-audio-codec decode-pcm16k FILE
//                                        16 kHz 16-bit mono PCM of FILE on standard output
// On failure it says why on standard error (one line, for the user) and exits with status 1.

#include "audio/codec/FfmpegAacEncoder.h"
#include "audio/codec/FfmpegAudioDecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <unistd.h>

using namespace vocalith;

namespace {

int failWith(const Error& error)
{
    std::fprintf(stderr, "%s\n", error.description.toUtf8().constData());
    return 1;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int encode()
{
    FfmpegAacEncoder encoder;
    if (Result<void> opened = encoder.open(3); !opened.ok()) {
        return failWith(opened.error());
    }
    // Whole samples only; a sample split across two reads waits for its other bytes.
    std::vector<char> buffer(64 * 1024);
    std::vector<float> samples(buffer.size() / sizeof(float));
    size_t held = 0;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer.data() + held, buffer.size() - held);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failWith(Error::make(GenericError::file, QStringLiteral("Could not write the recording: %1.")
                                                                .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        }
        if (n == 0) {
            break;
        }
        held += static_cast<size_t>(n);
        const size_t whole = held / sizeof(float);
        std::memcpy(samples.data(), buffer.data(), whole * sizeof(float));
        if (Result<void> written = encoder.write(samples.data(), static_cast<qint64>(whole)); !written.ok()) {
            return failWith(written.error());
        }
        held -= whole * sizeof(float);
        std::memmove(buffer.data(), buffer.data() + whole * sizeof(float), held);
    }
    if (Result<void> finished = encoder.finish(); !finished.ok()) {
        return failWith(finished.error());
    }
    // The file is complete: say so at once, since tearing this process down (hundreds of
    // library mappings) takes a few milliseconds the dictation need not wait for.
    const bool told = writeAll(STDOUT_FILENO, "ok\n", 3);
    ::close(STDOUT_FILENO);
    return told ? 0 : 1;
}

int decode(const char* path)
{
    Result<QByteArray> pcm = ffmpegDecodeToPCM16kMono(QString::fromLocal8Bit(path));
    if (!pcm.ok()) {
        return failWith(pcm.error());
    }
    return writeAll(STDOUT_FILENO, pcm.value().constData(), static_cast<size_t>(pcm.value().size())) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "encode-aac") == 0) {
        return encode();
    }
    if (argc == 3 && std::strcmp(argv[1], "decode-pcm16k") == 0) {
        return decode(argv[2]);
    }
    std::fprintf(stderr, "usage: vocalith-audio-codec encode-aac | decode-pcm16k FILE\n");
    return 2;
}
