#include "audio/AacFileEncoder.h"

#include "audio/AudioCodecProcess.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vocalith {

namespace {

// How long `finish` waits for the helper to take the last samples and write the index: far
// beyond what a loaded machine needs, short of leaving a dictation hanging.
constexpr auto finishLimit = std::chrono::seconds(30);
constexpr qsizetype compactAbove = 1 << 20;

Error notOpen()
{
    return Error::make(GenericError::file, QStringLiteral("The recording file is not open."));
}

}  // namespace

struct AacFileEncoder::State {
    pid_t helper = -1;
    int samples = -1;    // our end of the socket the helper reads its samples from
    int messages = -1;   // the helper's standard error
    int verdict = -1;    // its standard output: "ok" once the file is complete
    QByteArray pending;  // samples the socket has not taken yet, from `sent` on
    qsizetype sent = 0;
    qint64 framesWritten = 0;
    std::optional<Error> failure;
    bool finished = false;

    ~State()
    {
        closeSamples();
        if (helper > 0) {
            AudioCodecProcess::kill(helper);
        }
        for (const int fd : {messages, verdict}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void closeSamples()
    {
        if (samples >= 0) {
            ::close(std::exchange(samples, -1));
        }
    }

    // Sends what the socket takes now; false when the helper no longer reads.
    bool sendPending()
    {
        while (sent < pending.size()) {
            const ssize_t n = ::send(samples, pending.constData() + sent, static_cast<size_t>(pending.size() - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += n;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                return false;
            }
        }
        if (sent == pending.size()) {
            pending.clear();
            sent = 0;
        } else if (sent > compactAbove) {
            pending.remove(0, sent);
            sent = 0;
        }
        return true;
    }

    // Ends the helper and gives its verdict, with what it said about a failure.
    Result<void> collect(std::chrono::steady_clock::time_point deadline)
    {
        closeSamples();
        QByteArray verdictText;
        bool ended = AudioCodecProcess::readAll(verdict, verdictText, deadline);
        ::close(std::exchange(verdict, -1));
        QByteArray said;
        const pid_t pid = std::exchange(helper, -1);
        if (ended && verdictText == "ok\n") {
            ::close(std::exchange(messages, -1));
            AudioCodecProcess::reapLater(pid);
            return {};
        }
        ended = ended && AudioCodecProcess::readAll(messages, said, deadline);
        ::close(std::exchange(messages, -1));
        if (!ended) {
            AudioCodecProcess::kill(pid);
            return Error::make(GenericError::system, QStringLiteral("The audio encoder did not finish in time."));
        }
        return AudioCodecProcess::finish(pid, QString::fromUtf8(said));
    }

    Result<void> fail(Result<void> result)
    {
        if (!result.ok()) {
            failure = result.error();
        }
        return result;
    }
};

AacFileEncoder::AacFileEncoder() : m_state(std::make_unique<State>()) {}

AacFileEncoder::~AacFileEncoder() = default;

Result<void> AacFileEncoder::open(int fd)
{
    m_state = std::make_unique<State>();
    State& s = *m_state;
    int channel[2] = {-1, -1};
    int messages[2] = {-1, -1};
    int verdict[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) < 0 || ::pipe2(messages, O_CLOEXEC) < 0 ||
        ::pipe2(verdict, O_CLOEXEC) < 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        for (const int end : {channel[0], channel[1], messages[0], messages[1], fd}) {
            if (end >= 0) {
                ::close(end);
            }
        }
        return s.fail(
            Error::make(GenericError::system, QStringLiteral("Could not start the audio encoder: %1.").arg(why)));
    }
    // Room for a few seconds of audio in the socket itself.
    const int room = 1 << 20;
    ::setsockopt(channel[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    Result<pid_t> started =
        AudioCodecProcess::start({QStringLiteral("encode-aac")}, {channel[1], verdict[1], messages[1], fd});
    for (const int end : {channel[1], verdict[1], messages[1], fd}) {
        ::close(end);
    }
    s.samples = channel[0];
    s.messages = messages[0];
    s.verdict = verdict[0];
    if (!started.ok()) {
        return s.fail(started.error());
    }
    s.helper = started.value();
    return {};
}

Result<void> AacFileEncoder::write(const float* samples, qint64 frames)
{
    State& s = *m_state;
    if (s.failure) {
        return *s.failure;
    }
    if (s.helper < 0 || s.finished) {
        return notOpen();
    }
    s.framesWritten += frames;
    s.pending.append(reinterpret_cast<const char*>(samples), static_cast<qsizetype>(frames * sizeof(float)));
    if (!s.sendPending()) {
        // The helper stopped reading: it failed, and says why.
        Result<void> verdict = s.collect(std::chrono::steady_clock::now() + std::chrono::seconds(5));
        if (verdict.ok()) {
            verdict = Error::make(GenericError::system, QStringLiteral("The audio encoder stopped early."));
        }
        return s.fail(verdict);
    }
    return {};
}

Result<void> AacFileEncoder::finish()
{
    State& s = *m_state;
    if (s.failure) {
        return *s.failure;
    }
    if (s.helper < 0 || s.finished) {
        return notOpen();
    }
    s.finished = true;
    const auto deadline = std::chrono::steady_clock::now() + finishLimit;
    // Until all is sent, the helper stops reading (its own verdict follows) or the time is up.
    while (s.sendPending() && s.sent < s.pending.size() &&
           AudioCodecProcess::awaitReady(s.samples, POLLOUT, deadline)) {
    }
    return s.fail(s.collect(deadline));
}

qint64 AacFileEncoder::framesWritten() const
{
    return m_state->framesWritten;
}

}  // namespace vocalith
