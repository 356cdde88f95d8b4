#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace vocalith {

// The process that owns the window with the X input focus (its _NET_WM_PID, looked up on the
// focus window or the nearest ancestor that has one).
std::optional<long> focusedWindowProcessId(const QString& displayName = {});  // empty: $DISPLAY

// The WM_CLASS (name, class) of the window with the X input focus or its nearest ancestor that
// has one; none when no X window has the focus (under XWayland: a native Wayland window has it).
std::optional<std::pair<QString, QString>> focusedWindowClass(const QString& displayName = {});

}  // namespace vocalith
