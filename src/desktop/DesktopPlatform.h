#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/PushToTalkKey.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace vocalith {

class KeyStateSource;
class TextInsertionService;

// The graphical session this process runs in, as far as choosing back ends needs it. What the
// session bus offers (portals) joins it with the back ends that use it.
struct SessionDescription {
    enum class Kind { x11, waylandWithXWayland, waylandWithoutXWayland, none };

    // Each may be left out of a designated initializer (a test names only what it sets).
    QString sessionType = {};     // XDG_SESSION_TYPE: "x11", "wayland", "tty", ...
    QString waylandDisplay = {};  // WAYLAND_DISPLAY; empty: none
    QString x11Display = {};      // DISPLAY, under Wayland XWayland's; empty: none
    QString currentDesktop = {};  // XDG_CURRENT_DESKTOP ("GNOME", "KDE", ...)
    QString qtPlatform = {};      // QT_QPA_PLATFORM as the user set it; empty: not set

    // Wayland when the session type says so or a Wayland display is named.
    Kind kind() const;
    bool hasX11Display() const;

    static SessionDescription fromEnvironment();
};

// A back end chosen for the session: the service, its short name, and one line saying why it
// serves here (for the doctor and the logs).
template <typename Service> struct DesktopBackend {
    std::shared_ptr<Service> service;
    QString name;    // "XTest", "evdev, XInput2", ...
    QString reason;  // "XTest on DISPLAY :1"
};

// The one place that says which desktop facility serves what in a session; the rest of the
// program sees the services only through their interfaces. The back ends live in subfolders,
// each the only place that includes its platform headers: x11/ (Xlib, XTest, XInput2), evdev/
// (libevdev), atspi/ (the accessibility bus, over D-Bus), pulse/ (libpulse); wayland/ (wlroots protocols) and portal/
// (the desktop portals, GNOME and KDE) join them with the Wayland back ends. Every service is new on each call; probes
// ask afresh.
class DesktopPlatform {
public:
    explicit DesktopPlatform(SessionDescription session);

    // The key monitor, the typer and the permission probes talk to the X server from several
    // threads: called once, before any thread starts and before the first X call.
    static void prepareForThreads();

    const SessionDescription& session() const { return m_session; }

    DesktopBackend<FnKeyMonitoring> keyMonitor() const;  // the configured key, read at its first start
    DesktopBackend<TextInserting> typer() const;
    // Makes what the typing back end keeps for the application's life now, on a thread of its
    // own (the Wayland virtual keyboard), so that the first dictation types at once and the seat
    // has a keyboard before its first key. The application calls it once at start.
    // Through the RemoteDesktop portal, on a Wayland desktop without a virtual keyboard for its
    // clients (GNOME, KDE), the consent dialog comes here.
    void prepareTyping() const;
    // Whether typing goes through the RemoteDesktop portal in this session.
    bool typesThroughPortal() const;
    // Through the portal: the characters dictation often produces that the active layout lacks,
    // which are pasted rather than typed (each once); none when the layout cannot be read.
    std::optional<QString> pastedOnActiveLayout() const;
    // How the person allows typing through the portal, and whether it is remembered.
    QString portalConsentSteps() const;
    // The tray host (org.kde.StatusNotifierWatcher's owner) on the session bus; none without one
    // (GNOME without an extension): then the configuration window is the way in.
    std::optional<QString> trayHost() const;
    DesktopBackend<ClipboardWriting> clipboard() const;
    DesktopBackend<SelectionDetecting> selectionDetector() const;
    // Input monitoring is checked for the key `keyName` gives (the configured key without it).
    DesktopBackend<PermissionProviding> permissions(std::function<QString()> keyName = {}) const;
    DesktopBackend<Notifying> notifier() const;
    DesktopBackend<Chiming> chime() const;
    DesktopBackend<SettingsOpening> settingsOpener() const;
    // The Qt platform plugin the application's windows run on (QT_QPA_PLATFORM): the user's
    // choice, else xcb under Wayland with XWayland, else empty for Qt's own choice.
    QString guiPlatform() const;
    HUDPlacement hudPlacement() const;

    // The sources the key monitor tries for a key, first choice first.
    std::vector<std::unique_ptr<KeyStateSource>> keySources(const PushToTalkKey& key) const;
    // Captures the next key for choosing one, through the key monitor's back ends.
    DesktopBackend<KeyCapturing> keyCapture() const;

    // Probes (the doctor, the permission service).
    KeyMonitoringReport keyMonitoring(const PushToTalkKey& key) const;
    Availability typing() const;
    AccessibilityBusStatus accessibilityBus() const;
    bool hasAccessibility() const;  // typing works and the accessibility bus is on
    MicrophoneStatus microphone() const;
    // The sources to record from, for choosing one (blocks for up to a few seconds).
    std::vector<MicrophoneSource> microphones() const;
    std::optional<QString> notificationServer() const;  // its name and version

private:
    DesktopBackend<TextInsertionService> typingBackEnd() const;
    QString x11Place() const;
    QString waylandPlace() const;

    SessionDescription m_session;
};

}  // namespace vocalith
