/*
 * Starts the codec helper as a child process, moves data over its pipes within a deadline, and
 * collects its exit status. The usual order is `start`, then `readAll` on the caller's pipe ends,
 * then `finish`; `kill` takes the place of `finish` when the helper is not to be waited for any
 * longer. Each started pid must be reaped exactly once, by `finish`, `kill` or `reapLater`, since
 * afterwards the number can belong to another process.
 */
#include "audio/AudioCodecProcess.h"

#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vocalith {

namespace {

const QString programName = QStringLiteral("vocalith-audio-codec");

// A copy of `fd` numbered above the ones the helper is given, so that placing one descriptor
// never overwrites another still to be placed.
int highCopy(int fd)
{
    // Close-on-exec keeps the copy itself out of the helper; the dup2 in the child clears that
    // flag on the final number. Without the copy, an output source that happened to be descriptor
    // 0 would be overwritten when the input is placed there.
    return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

}  // namespace

QString AudioCodecProcess::program()
{
    // The search runs once per process and its result is kept, an empty one included.
    static const QString found = [] {
        const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        const QString dir = QFileInfo(self).absolutePath();
        for (const QString& candidate : {dir + QLatin1Char('/') + programName,
                                         dir + QStringLiteral("/../" VOCALITH_LIBEXEC_SUBDIR "/") + programName,
                                         QStringLiteral(VOCALITH_AUDIO_CODEC_BUILD_PATH)}) {
            if (::access(candidate.toLocal8Bit().constData(), X_OK) == 0) {
                return QFileInfo(candidate).canonicalFilePath();
            }
        }
        return QString();
    }();
    return found;
}

Result<pid_t> AudioCodecProcess::start(const QStringList& arguments, const Descriptors& descriptors)
{
    const QString path = program();
    if (path.isEmpty()) {
        return Error::make(GenericError::system,
                           QStringLiteral("The audio encoder (%1) is missing from this installation; reinstall "
                                          "Vocalith.")
                               .arg(programName));
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The fourth entry has no /dev/null fallback: a negative `extra` gives no copy below and so no
    // action for descriptor 3.
    const int sources[] = {descriptors.input < 0 ? null : descriptors.input,
                           descriptors.output < 0 ? null : descriptors.output,
                           descriptors.error < 0 ? null : descriptors.error, descriptors.extra};
    std::vector<int> copies;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int target = 0; target < 4; ++target) {
        // The actions run in the child during the spawn, so the copies must stay open until
        // posix_spawn has returned.
        const int copy = highCopy(sources[target]);
        if (copy >= 0) {
            copies.push_back(copy);
            posix_spawn_file_actions_adddup2(&actions, copy, target);
        }
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Signals this process ignores would stay ignored in the helper across exec. With SIGPIPE back
    // at its default, a helper writing to a pipe nobody reads any more is ended.
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) {
        sigaddset(&defaults, signal);
    }
    // The helper would otherwise inherit the signal mask of whichever thread calls `start`.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const QByteArray program = path.toLocal8Bit();
    // Owns the bytes that argv points into, so it has to outlive the spawn. The program's path
    // comes first, as argv[0].
    std::vector<QByteArray> storage{program};
    for (const QString& argument : arguments) {
        storage.push_back(argument.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (QByteArray& item : storage) {
        argv.push_back(item.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int status = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int copy : copies) {
        ::close(copy);
    }
    if (null >= 0) {
        ::close(null);
    }
    // posix_spawn returns the error number itself instead of setting errno.
    if (status != 0) {
        return Error::make(GenericError::system, QStringLiteral("The audio encoder (%1) could not be started: %2.")
                                                     .arg(path, QString::fromLocal8Bit(std::strerror(status))));
    }
    return pid;
}

bool AudioCodecProcess::awaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each pass, so interruptions by signals do not extend the deadline.
        // The value is cut to whole milliseconds: 0.9 ms left counts as 0 and ends the wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        // poll also reports a hang-up or an error on the descriptor here, whatever `events` asked
        // for; the caller's next read or write then shows which it is.
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

bool AudioCodecProcess::readAll(int fd, QByteArray& into, std::chrono::steady_clock::time_point deadline)
{
    char buffer[65536];
    // One deadline covers all the reads together. What was read before a failure stays in `into`.
    while (awaitReady(fd, POLLIN, deadline)) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // The end comes only when every write end is closed, so the caller must close its own copy
        // after `start`, or this waits until the deadline.
        if (n == 0) {
            return true;
        }
        if (n > 0) {
            into.append(buffer, n);
        } else if (errno != EINTR && errno != EAGAIN) {
            return false;
        }
    }
    return false;
}

Result<void> AudioCodecProcess::finish(pid_t pid, const QString& message)
{
    int status = 0;
    // Blocks without a deadline, so call it once the helper is known to be ending, for example
    // after its output has closed.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return Error::make(GenericError::system, QStringLiteral("The audio encoder vanished."));
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return {};
    }
    // The helper's own words say more than its status, so they win even when it was ended by a
    // signal.
    if (!message.trimmed().isEmpty()) {
        return Error::make(GenericError::file, message.trimmed());
    }
    if (WIFSIGNALED(status)) {
        return Error::make(GenericError::system,
                           QStringLiteral("The audio encoder stopped (signal %1).").arg(WTERMSIG(status)));
    }
    return Error::make(GenericError::system,
                       QStringLiteral("The audio encoder failed (exit status %1).").arg(WEXITSTATUS(status)));
}

void AudioCodecProcess::kill(pid_t pid)
{
    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait is short; it keeps the child from
    // remaining as a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void AudioCodecProcess::reapLater(pid_t pid)
{
    std::thread([pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace vocalith
