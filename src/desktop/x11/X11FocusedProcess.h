#pragma once

#include <QString>

#include <optional>

namespace vocalith {

// The process that owns the window with the X input focus (its _NET_WM_PID, looked up on the
// focus window or the nearest ancestor that has one).
std::optional<long> focusedWindowProcessId(const QString& displayName = {});  // empty: $DISPLAY

}  // namespace vocalith
