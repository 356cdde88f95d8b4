#pragma once

#include "WaylandCompositors.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace vocalith::test {

class ChildProcess;

// A private X display (Xvfb, -displayfd), nothing else. The daemons here are spawned without
// fork(): ThreadSanitizer loses track of locks after a fork in a process that runs threads.
class XvfbServer {
public:
    // Starts a server on a free display; nullptr (and `error`) when it cannot.
    static std::unique_ptr<XvfbServer> start(QString* error = nullptr);
    ~XvfbServer();  // stops the server and waits for it

    QString display() const { return m_display; }  // ":N"
    // Stops the server; its display number stays unused until this object is destroyed.
    void stop();

private:
    XvfbServer() = default;
    QTemporaryDir m_scratch;  // takes what it prints
    std::unique_ptr<ChildProcess> m_process;
    QString m_display;
    QString m_numberLock;  // the lock file that keeps the number once the server has stopped
};
// A headless desktop session for tests: a private X display (or a headless sway with its
// XWayland), a private session bus and (unless switched off) the accessibility bus with
// IsEnabled set, all in a scratch folder. While it lives, this process's DISPLAY,
// WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME and XDG_* point at it, so the code under test
// and the children it starts find only these. Destroying it stops every daemon it started,
// waits for them, and restores the variables.
//
// Qt caches its session-bus connection for the life of the process: use one environment per
// test binary (a GoogleTest global environment or a suite-wide fixture).
class X11Environment {
public:
    struct Options {
        bool accessibilityBus = true;
        // A sway session instead of Xvfb; DISPLAY is then its XWayland (if any).
        std::optional<SwayCompositor::Options> sway = {};
        // A GNOME session instead: a headless mutter with its XWayland and, after the
        // accessibility bus (the consent dialog is answered through it), the desktop portal with
        // its GNOME back end.
        std::optional<MutterCompositor::Options> gnome = {};
        // A KDE Plasma session instead: a headless kwin_wayland with its XWayland and the desktop
        // portal with its KDE back end (which asks nothing before a RemoteDesktop session).
        bool kde = false;
    };

    static std::unique_ptr<X11Environment> start(const Options& options, QString* error = nullptr);
    static std::unique_ptr<X11Environment> start(QString* error = nullptr) { return start(Options{}, error); }
    ~X11Environment();

    QString display() const;
    SwayCompositor* sway() const { return m_sway.get(); }
    MutterCompositor* mutter() const { return m_mutter.get(); }
    KwinCompositor* kwin() const { return m_kwin.get(); }
    QString sessionBusAddress() const { return m_busAddress; }
    // The desktop portal (xdg-desktop-portal) as it runs now, for tests that stop or kill it;
    // null without portals. `stopPortal` ends it (also a stopped one); `restartPortal` ends it
    // when it runs and starts it again (the back end keeps running), and waits until it has the
    // portal's name on the bus. The same for the portal's back end alone.
    ChildProcess* portal() const { return m_portal.get(); }
    ChildProcess* portalBackEnd() const { return m_portalBackEnd.get(); }
    QString portalBackEndLog() const;
    // Why the portal's back end makes no remote desktop session, when it said it is for want of
    // kwin's screencast protocol (Plasma 6, which kwin offers only with OpenGL compositing: not on
    // a machine without a GPU render node); empty otherwise.
    QString remoteDesktopUnavailable() const;
    void stopPortal();
    bool restartPortal(QString* error = nullptr);
    bool restartPortalBackEnd(QString* error = nullptr);
    QString scratchDir() const { return m_scratch.path(); }
    // The environment for child processes (this process's, as changed by the fixture).
    QProcessEnvironment processEnvironment() const { return QProcessEnvironment::systemEnvironment(); }

private:
    X11Environment() = default;
    bool startSessionBus(QString* error);
    bool startAccessibilityBus(QString* error);
    bool startPortals(const QString& backEnd, const QString& name, QString* error);
    bool startPortalBackEnd(QString* error);
    bool startPortalFrontEnd(QString* error);
    // Waits until `process` has `name` on the session bus; false when it ends or takes too long.
    bool waitForBusName(ChildProcess& process, const QString& name) const;
    bool leaveTheOverview(QString* error);
    void setVariable(const char* name, const QString& value);

    QTemporaryDir m_scratch;
    std::unique_ptr<XvfbServer> m_xserver;
    std::unique_ptr<SwayCompositor> m_sway;
    std::unique_ptr<MutterCompositor> m_mutter;
    std::unique_ptr<ChildProcess> m_pipewire;  // Plasma 6: the portal's remote desktop needs kwin's screencast
    std::unique_ptr<KwinCompositor> m_kwin;
    std::unique_ptr<ChildProcess> m_portalBackEnd;
    std::unique_ptr<ChildProcess> m_permissionStore;
    QString m_backEnd;  // its program and its name on the bus
    QString m_backEndName;
    std::unique_ptr<ChildProcess> m_portal;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_a11yLauncher;
    QString m_busAddress;
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> m_savedVariables;
};

}  // namespace vocalith::test
