#include "desktop/PasteTarget.h"

#include "core/SystemLog.h"
#include "desktop/UserProcesses.h"
#include "desktop/atspi/AtspiBridge.h"
#include "desktop/wayland/SwayFocusedWindow.h"
#include "desktop/x11/X11FocusedProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <tuple>
#include <unistd.h>
#include <variant>

namespace vocalith {

namespace {

// The last part of a reverse-domain id (org.gnome.Terminal, org.kde.konsole), lower case.
QString shortName(const QString& nameOrId)
{
    const QString name = nameOrId.trimmed().toLower();
    return name.count(QLatin1Char('.')) >= 2 ? name.section(QLatin1Char('.'), -1) : name;
}

}  // namespace

std::optional<PasteTarget> terminalPasteTarget(const QString& nameOrId)
{
    // The X11 classes and application ids of the terminals of Debian and the common others,
    // which paste the clipboard with Ctrl+Shift+V.
    static const QStringList withClipboardChord = {
        QStringLiteral("alacritty"),
        QStringLiteral("blackbox"),
        QStringLiteral("console"),
        QStringLiteral("contour"),
        QStringLiteral("cool-retro-term"),
        QStringLiteral("cosmic-term"),
        QStringLiteral("deepin-terminal"),
        QStringLiteral("foot"),
        QStringLiteral("footclient"),
        QStringLiteral("ghostty"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("guake"),
        QStringLiteral("kgx"),
        QStringLiteral("kitty"),
        QStringLiteral("konsole"),
        QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("ptyxis"),
        QStringLiteral("qterminal"),
        QStringLiteral("rio"),
        QStringLiteral("sakura"),
        QStringLiteral("st"),
        QStringLiteral("st-256color"),
        QStringLiteral("terminal"),
        QStringLiteral("terminator"),
        QStringLiteral("terminology"),
        QStringLiteral("termite"),
        QStringLiteral("tilda"),
        QStringLiteral("tilix"),
        QStringLiteral("wezterm"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("yakuake"),
    };
    // Terminals whose keys paste only the primary selection (Shift+Insert), and read Ctrl+V and
    // Ctrl+Shift+V alike as a control character: no chord pastes the clipboard there.
    static const QStringList withoutClipboardChord = {
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("rxvt"),
        QStringLiteral("urxvt"), QStringLiteral("eterm"),  QStringLiteral("aterm"),
    };
    const QString name = shortName(nameOrId);
    if (withClipboardChord.contains(name)) {
        return PasteTarget::terminal;
    }
    if (withoutClipboardChord.contains(name)) {
        return PasteTarget::unknown;
    }
    return std::nullopt;
}

namespace {

// Roles of the fields a text is typed into; a terminal application's own fields (a search bar, a
// dialog's entry) paste with Ctrl+V like any other.
bool isTextFieldRole(const QString& role)
{
    static const QStringList fields = {
        QStringLiteral("text"),      QStringLiteral("entry"),   QStringLiteral("password text"),
        QStringLiteral("paragraph"), QStringLiteral("editbar"), QStringLiteral("document text"),
    };
    return fields.contains(role);
}

}  // namespace

PasteTarget pasteTargetOf(const FocusedWindowFacts& facts, const std::function<bool()>& offBusTerminalRunning)
{
    if (facts.accessibleRole) {
        if (*facts.accessibleRole == QLatin1String("terminal")) {
            return PasteTarget::terminal;
        }
        // konsole's terminal view says it is a "filler": the application names the terminal.
        if (!isTextFieldRole(*facts.accessibleRole) &&
            terminalPasteTarget(facts.accessibleApplication) == PasteTarget::terminal) {
            return PasteTarget::terminal;
        }
        return PasteTarget::application;
    }
    if (facts.x11Name.isEmpty() && facts.x11Class.isEmpty()) {
        return offBusTerminalRunning() ? PasteTarget::unknown : PasteTarget::application;
    }
    if (const auto terminal = terminalPasteTarget(facts.x11Class)) {
        return *terminal;
    }
    return terminalPasteTarget(facts.x11Name).value_or(PasteTarget::application);
}

bool offBusTerminalRunning(const QString& waylandDisplay)
{
    // The process names (/proc/PID/comm, at most 15 characters) of the terminals that can be a
    // native Wayland window off the accessibility bus. X11-only ones (xterm, urxvt, st) never
    // are: under XWayland their window has a class.
    static const QStringList offBus = {
        QStringLiteral("foot"),          QStringLiteral("footclient"),  QStringLiteral("alacritty"),
        QStringLiteral("kitty"),         QStringLiteral("wezterm-gui"), QStringLiteral("ghostty"),
        QStringLiteral("rio"),           QStringLiteral("contour"),     QStringLiteral("termite"),
        QStringLiteral("cool-retro-te"),
    };
    return !userProcesses(waylandDisplay, [](long, const QString& name) { return offBus.contains(name); }).empty();
}

PasteTarget focusedPasteTarget(const QString& x11Display, const QString& waylandDisplay)
{
    FocusedWindowFacts facts;
    AtspiBridge& bridge = AtspiBridge::shared();
    if (const AccessibleElement focused = bridge.focusedElement()) {
        const std::optional<AccessibilityValue> role = bridge.attribute(focused, QStringLiteral("AXRole"));
        if (role && std::holds_alternative<QString>(*role)) {
            facts.accessibleRole = std::get<QString>(*role);
        }
        const std::optional<AccessibilityValue> application =
            bridge.attribute(focused, QStringLiteral("AXApplication"));
        if (application && std::holds_alternative<QString>(*application)) {
            facts.accessibleApplication = std::get<QString>(*application);
        }
    }
    if (!facts.accessibleRole && !x11Display.isEmpty()) {
        if (const auto windowClass = focusedWindowClass(x11Display)) {
            std::tie(facts.x11Name, facts.x11Class) = *windowClass;
        }
    }
    const PasteTarget target = pasteTargetOf(facts, [&] { return offBusTerminalRunning(waylandDisplay); });
    static const SystemLog log(QStringLiteral("TextInsertionService"));
    const char* what = target == PasteTarget::terminal      ? "terminal"
                       : target == PasteTarget::application ? "application"
                                                            : "not identified";
    log.info(u"Paste target: %1 (role %2 in %3, X11 class %4)",
             {pub(what), pub(facts.accessibleRole.value_or(QStringLiteral("none"))),
              pub(facts.accessibleApplication.isEmpty() ? QStringLiteral("none") : facts.accessibleApplication),
              pub(facts.x11Class.isEmpty() ? QStringLiteral("none") : facts.x11Class)});
    return target;
}

bool focusedWindowReadsKeysIn16Bits(const QString& x11Display)
{
    // sway says at once which process a window is, and whether it is native.
    if (const std::optional<SwayFocusedWindow> sway = SwayFocusedWindow::query()) {
        return sway->native && runsChromiumEngine(sway->processId);
    }
    AtspiBridge& bridge = AtspiBridge::shared();
    const AccessibleElement focused = bridge.focusedElement();
    if (!focused) {
        return false;
    }
    const std::optional<AccessibilityValue> toolkit = bridge.attribute(focused, QStringLiteral("AXToolkit"));
    if (!toolkit || !std::holds_alternative<QString>(*toolkit) ||
        std::get<QString>(*toolkit).compare(QLatin1String("Chromium"), Qt::CaseInsensitive) != 0) {
        return false;
    }
    return x11Display.isEmpty() || !focusedWindowClass(x11Display);
}

}  // namespace vocalith
