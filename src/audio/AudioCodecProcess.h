#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

#include <sys/types.h>

namespace vocalith {

// The audio codec helper (vocalith-audio-codec), the only program of ours that loads FFmpeg.
class AudioCodecProcess {
public:
    // Where the helper is: beside this program, in the installed libexec folder, or in the build
    // tree it was built in. Empty when it is missing.
    static QString program();

    // The descriptors the helper gets as its standard input, output, error and descriptor 3;
    // -1 gives it /dev/null (or nothing, for descriptor 3).
    struct Descriptors {
        int input = -1;
        int output = -1;
        int error = -1;
        int extra = -1;
    };
    // Starts the helper; the caller waits for it with `finish` (or stops it with `kill`).
    static Result<pid_t> start(const QStringList& arguments, const Descriptors& descriptors);

    // Waits until `fd` is ready for `events` (POLLIN, POLLOUT); false at the deadline or on an error.
    static bool awaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline);
    // Reads `fd` until the end or the deadline; false at the deadline or on a read error.
    static bool readAll(int fd, QByteArray& into, std::chrono::steady_clock::time_point deadline);
    // Waits for the helper; its exit status, or an explanation of how it ended otherwise.
    static Result<void> finish(pid_t pid, const QString& message);
    static void kill(pid_t pid);
    // Leaves the helper to end on its own; it is waited for on a thread of its own.
    static void reapLater(pid_t pid);
};

}  // namespace vocalith
