#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vocalith {

// Which paste chord the focused window takes. Terminals read Ctrl+V as a control character (a
// literal ^V in the shell) and paste with Ctrl+Shift+V; other applications paste with Ctrl+V,
// which some of them read as something else with Shift. A terminal with no key that pastes the
// clipboard (xterm), or a window nothing identifies while such a terminal may be it, gets no chord
// at all.
enum class PasteTarget { application, terminal, unknown };

// What the session says about the focused window.
struct FocusedWindowFacts {
    // The accessibility role of the focused object ("terminal", "text", ...), when one has the
    // focus on the accessibility bus.
    std::optional<QString> accessibleRole;
    // The X11 class of the window with the X input focus (its WM_CLASS name and class), under X11
    // or XWayland; empty when no X window has the focus.
    QString x11Name;
    QString x11Class;
    // The name of the focused object's application on the accessibility bus ("konsole").
    QString accessibleApplication;
};

// A window neither the accessibility bus nor X11 names (a native Wayland window of an
// application off the accessibility bus: Chromium, Electron, Qt without it, or a terminal such as
// foot) is `unknown` when `offBusTerminalRunning` says so, and taken for an application
// otherwise; it is asked only for such a window.
PasteTarget pasteTargetOf(const FocusedWindowFacts& facts, const std::function<bool()>& offBusTerminalRunning);

// Whether a terminal emulator that stays off the accessibility bus (foot, alacritty, kitty, ...)
// runs as this user on the compositor `waylandDisplay` names (any, when empty): then an unnamed
// window may be one, and Ctrl+V would put a control character into it.
bool offBusTerminalRunning(const QString& waylandDisplay);

// Asks the session: the focused object's role on the accessibility bus, else the class of the X
// window with the input focus on `x11Display` (empty: none asked), else which terminals run on
// the compositor `waylandDisplay` names.
PasteTarget focusedPasteTarget(const QString& x11Display, const QString& waylandDisplay);

// What an X11 class or a Wayland application id says when it names a terminal: `terminal` for
// one that pastes the clipboard with Ctrl+Shift+V, `unknown` for one that has no key for it
// (xterm); none when it names no terminal.
std::optional<PasteTarget> terminalPasteTarget(const QString& nameOrId);

// Whether the focused window reads a key's character in 16 bits and drops joiners and variation
// selectors: Chromium, and the Electron applications built on it, as native Wayland windows
// (under X11 and XWayland they read keys whole), known by their process under sway, else by
// their toolkit on the accessibility bus.
bool focusedWindowReadsKeysIn16Bits(const QString& x11Display);

}  // namespace vocalith
