#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vocalith {

// The window sway gives the keyboard focus, from sway's own IPC socket ($SWAYSOCK): what names
// a native Wayland window that is not on the accessibility bus.
struct SwayFocusedWindow {
    QString appId;        // a native window's application id; empty for an X11 window
    QString x11Class;     // an XWayland window's WM_CLASS class
    long processId = 0;   // 0 when sway does not know it
    bool native = false;  // a native Wayland window (xdg_shell), not an XWayland one

    // Asks the sway behind `socketPath` (empty: $SWAYSOCK); none without sway or a focused window.
    static std::optional<SwayFocusedWindow> query(const QString& socketPath = {}, int timeoutMs = 1000);
    // The focused window in a GET_TREE answer; none when none is focused or it cannot be read.
    static std::optional<SwayFocusedWindow> fromTree(const QByteArray& json);
};

// Whether a process runs Chromium's engine (Chromium, Chrome and its kin, Electron applications):
// their executable sits beside the engine's resource files, whatever the application is called.
bool runsChromiumEngine(long processId);

}  // namespace vocalith
