#include "desktop/UserProcesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace vocalith {

namespace {

// The compositor socket a WAYLAND_DISPLAY value names, by its file name: a bare name and an
// absolute path name the same socket in the runtime folder.
QByteArray socketName(const QByteArray& waylandDisplay)
{
    return waylandDisplay.mid(waylandDisplay.lastIndexOf('/') + 1);
}

// The WAYLAND_DISPLAY a process of this user runs with; empty when it has none.
QByteArray waylandDisplayOf(const QString& processDir)
{
    QFile environ(processDir + QStringLiteral("/environ"));
    if (!environ.open(QIODevice::ReadOnly)) {
        return {};
    }
    for (const QByteArray& entry : environ.readAll().split('\0')) {
        if (entry.startsWith("WAYLAND_DISPLAY=")) {
            return entry.mid(16);
        }
    }
    return {};
}

}  // namespace

QString processName(long processId)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(processId));
    return comm.open(QIODevice::ReadOnly) ? QString::fromUtf8(comm.readAll()).trimmed() : QString();
}

std::vector<long> userProcesses(const QString& waylandDisplay,
                                const std::function<bool(long processId, const QString& name)>& wanted)
{
    const QByteArray ours = socketName(waylandDisplay.toLocal8Bit());
    const uint me = ::getuid();
    const QDir proc(QStringLiteral("/proc"));
    std::vector<long> found;
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const long processId = entry.toLong(&number);
        if (!number || QFileInfo(proc.filePath(entry)).ownerId() != me || !wanted(processId, processName(processId))) {
            continue;
        }
        if (ours.isEmpty() || socketName(waylandDisplayOf(proc.filePath(entry))) == ours) {
            found.push_back(processId);
        }
    }
    return found;
}

}  // namespace vocalith
