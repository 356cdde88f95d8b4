#pragma once

#include <QString>

#include <optional>

namespace vocalith {

// An application on a browser engine (Chromium, Chrome, every Electron application, Firefox) that
// is not on the accessibility bus. Browsers join the bus only as they start: one started before
// the bus was on never joins it, and a selection in it cannot be read.
struct OffBusBrowser {
    long processId = 0;
    QString name;  // its process's name: "chromium", "firefox-esr", "code"
};

// The one with the focused window, where the session says which process that is (X11, sway);
// under a compositor that does not (GNOME, KDE Plasma), any such application of this user on the
// compositor `waylandDisplay` names, which may be the focused window. None when there is no
// accessibility bus (then no selection is read anywhere).
std::optional<OffBusBrowser> offBusBrowserInFocus(const QString& x11Display, const QString& waylandDisplay,
                                                  bool x11Session);

// Whether the process runs a browser engine, by the files beside its executable.
bool runsBrowserEngine(long processId);

// What the person is told when a dictation into it goes to the clipboard instead.
QString offBusBrowserRemedy(const QString& name);

}  // namespace vocalith
