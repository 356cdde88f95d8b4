/*
 * Finds a running browser-engine process that is missing from the accessibility bus, and words the
 * advice to restart it. Candidates come from sway's focused window, else from the X11 focused
 * window, else from a scan of the user's processes on the Wayland display. The first candidate
 * that runs an engine and is not among the bus's process ids is returned. The process helpers read
 * /proc, so their answers hold only for the moment of the call.
 */
#include "desktop/OffBusBrowser.h"

#include "desktop/UserProcesses.h"
#include "desktop/atspi/AtspiBridge.h"
#include "desktop/wayland/SwayFocusedWindow.h"
#include "desktop/x11/X11FocusedProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace vocalith {

namespace {

QString executableOf(long processId)
{
    return QFileInfo(QStringLiteral("/proc/%1/exe").arg(processId)).symLinkTarget();
}

long parentOf(long processId)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    // "PID (name) STATE PPID ...": the name may hold spaces and parentheses.
    const QByteArray line = stat.readAll();
    // Counting from the last parenthesis keeps the name out of the split: "12 (a b) S 7 ..."
    // leaves "S 7 ...", so field 1 is the parent, 7.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? fields[1].toLong() : 0;
}

// A browser's first process: its renderers, GPU and zygote processes run the same executable
// and are its descendants.
bool isMainProcess(long processId)
{
    // An unreadable parent gives an empty path, which differs from a readable executable, so the
    // process then counts as the main one.
    return executableOf(parentOf(processId)) != executableOf(processId);
}

}  // namespace

bool runsBrowserEngine(long processId)
{
    if (processId <= 0) {
        return false;
    }
    const QDir beside = QFileInfo(executableOf(processId)).dir();
    // libxul.so is the library that holds Firefox's engine.
    return runsChromiumEngine(processId) || beside.exists(QStringLiteral("libxul.so"));
}

std::optional<OffBusBrowser> offBusBrowserInFocus(const QString& x11Display, const QString& waylandDisplay,
                                                  bool x11Session)
{
    std::vector<long> candidates;
    if (const std::optional<SwayFocusedWindow> sway = SwayFocusedWindow::query()) {
        candidates = {sway->processId};
    } else if (x11Session) {
        const std::optional<long> focused = focusedWindowProcessId(x11Display);
        if (!focused) {
            return std::nullopt;
        }
        candidates = {*focused};
    } else {
        candidates = userProcesses(waylandDisplay, [](long processId, const QString&) {
            return runsBrowserEngine(processId) && isMainProcess(processId);
        });
    }
    if (candidates.empty()) {
        return std::nullopt;
    }
    const std::optional<std::vector<long>> onBus = AtspiBridge::shared().applicationProcessIds();
    if (!onBus) {
        return std::nullopt;
    }
    for (const long processId : candidates) {
        // The engine is checked here too because a focused window's process, unlike a scanned one,
        // may be any program.
        if (runsBrowserEngine(processId) && std::find(onBus->begin(), onBus->end(), processId) == onBus->end()) {
            return OffBusBrowser{processId, processName(processId)};
        }
    }
    return std::nullopt;
}

QString offBusBrowserRemedy(const QString& name)
{
    // Both places marked %1 are filled by the single arg() call.
    return QCoreApplication::translate("DesktopErrors",
                                       "%1 started before accessibility was turned on, so a selection in it cannot "
                                       "be read and typing could replace it. Restart %1 to dictate into it.")
        .arg(name);
}

}  // namespace vocalith
