#pragma once

// How the desktop sessions of X11Environment and WaylandCompositors start and stop the daemons
// they run.

#include "PulseAudioEnvironment.h"  // ChildProcess

#include <QString>
#include <QStringList>

#include <csignal>
#include <memory>

#include <sys/types.h>

namespace vocalith::test {

inline constexpr int readinessMs = 30000;  // generous: the machine may be loaded

// Each daemon leads its own process group (ChildProcess spawns it so), and stopping it also
// stops what it started.
inline void stopDaemon(std::unique_ptr<ChildProcess>& process)
{
    if (!process) {
        return;
    }
    const pid_t group = process->pid();
    if (group > 0) {
        ::kill(-group, SIGTERM);
        if (!process->waitForExit(10000)) {
            ::kill(-group, SIGKILL);
            process->waitForExit(10000);
        }
        ::kill(-group, SIGKILL);  // anything of the group still around
    }
    process.reset();
}

// Starts a daemon whose output goes to `outputFile` and returns the first line it prints
// there; empty when it prints none in time.
inline QString startAndReadFirstLine(ChildProcess& process, const QString& program, const QStringList& arguments,
                                     const QString& outputFile)
{
    if (!process.start(program, arguments, outputFile, {}, QStringLiteral("/dev/null"))) {
        return {};
    }
    return waitForOutputLine(process, outputFile, {}, readinessMs);
}

}  // namespace vocalith::test
