#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace vocalith {

// The processes of this user for which `wanted` holds (given the process id and its name, as
// /proc/PID/comm gives it: at most 15 characters) and that run on the compositor whose socket
// `waylandDisplay` names: one on another compositor (another session of this user) is not on this
// screen. Every such process of this user when `waylandDisplay` is empty.
std::vector<long> userProcesses(const QString& waylandDisplay,
                                const std::function<bool(long processId, const QString& name)>& wanted);

// The name of a process as /proc/PID/comm gives it; empty when it has gone.
QString processName(long processId);

}  // namespace vocalith
