#include "audio/AudioFileDecoder.h"

#include "audio/AudioCodecProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vocalith {

namespace {

// Decoding a long file takes a moment; one that takes longer than this is not being decoded.
constexpr auto decodeLimit = std::chrono::minutes(5);

}  // namespace

Result<QByteArray> decodeAudioFileToPCM16kMono(const QString& path)
{
    int output[2] = {-1, -1};
    int messages[2] = {-1, -1};
    if (::pipe2(output, O_CLOEXEC) < 0 || ::pipe2(messages, O_CLOEXEC) < 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        for (const int end : {output[0], output[1]}) {
            if (end >= 0) {
                ::close(end);
            }
        }
        return Error::make(GenericError::system, QStringLiteral("Could not start the audio decoder: %1.").arg(why));
    }
    Result<pid_t> started =
        AudioCodecProcess::start({QStringLiteral("decode-pcm16k"), path}, {-1, output[1], messages[1], -1});
    ::close(output[1]);
    ::close(messages[1]);
    if (!started.ok()) {
        ::close(output[0]);
        ::close(messages[0]);
        return started.error();
    }
    const auto deadline = std::chrono::steady_clock::now() + decodeLimit;
    QByteArray pcm;
    QByteArray said;
    // The helper says why only after its output ends (or there is none): read one, then the other.
    const bool complete =
        AudioCodecProcess::readAll(output[0], pcm, deadline) && AudioCodecProcess::readAll(messages[0], said, deadline);
    ::close(output[0]);
    ::close(messages[0]);
    if (!complete) {
        AudioCodecProcess::kill(started.value());
        return Error::make(GenericError::file,
                           QStringLiteral("Could not decode the audio file %1: the decoder did not finish.").arg(path));
    }
    Result<void> finished = AudioCodecProcess::finish(started.value(), QString::fromUtf8(said));
    if (!finished.ok()) {
        return finished.error();
    }
    return pcm;
}

}  // namespace vocalith
