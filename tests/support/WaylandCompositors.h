#pragma once

// The headless Wayland compositors a test session can run instead of Xvfb (see
// X11Environment), each with its XWayland.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace vocalith::test {

class ChildProcess;

// A headless sway (wlroots) compositor. sway will not run as root, so it runs in a user
// namespace of its own as an ordinary user mapped onto ours: its sockets and files belong to us,
// and what its key bindings start is us again to the session bus. XWayland (unless switched off)
// starts on the first X client.
class SwayCompositor {
public:
    struct Options {
        bool xwayland = true;
        QStringList extraConfig = {};  // lines added to its configuration (key bindings, input settings)
        // environment for what its bindings run (NAME=VALUE), beside WAYLAND_DISPLAY and DISPLAY
        QStringList bindingEnvironment = {};
    };

    static std::unique_ptr<SwayCompositor> start(const Options& options, QString* error = nullptr);
    ~SwayCompositor();

    QString waylandDisplay() const { return m_waylandDisplay; }  // an absolute socket path
    QString x11Display() const { return m_x11Display; }          // ":N"; empty without XWayland
    QString ipcSocket() const { return m_ipcSocket; }
    // Runs swaymsg with these arguments; its exit status (-1 when it did not end in time).
    int message(const QStringList& arguments, QByteArray* output = nullptr) const;
    // Whether what its key bindings run is this user to the session bus (sway runs in a user
    // namespace); false where sway had to run as nobody.
    bool bindingsRunAsUs() const { return m_bindingsRunAsUs; }
    void stop();
    bool isRunning();

private:
    SwayCompositor() = default;
    QTemporaryDir m_runtime;
    std::unique_ptr<ChildProcess> m_process;
    QString m_waylandDisplay;
    QString m_x11Display;
    QString m_ipcSocket;
    bool m_bindingsRunAsUs = true;
};

// A headless mutter (GNOME's compositor) with its XWayland. mutter runs as root, but aborts
// unless /tmp/.X11-unix is root's: it gets a mount namespace with a fresh one (X clients reach
// XWayland through its abstract socket all the same). Its D-Bus services (the remote desktop
// the portal drives) go on the session bus of the environment it starts in.
//
// With `shell`, gnome-shell runs instead (mutter and the shell's input-source handling, which
// sets the layout): it needs a system bus, gets a private one and /run/systemd hidden, and
// starts out of the overview (where new windows would get no focus).
class MutterCompositor {
public:
    struct Options {
        bool shell = false;
        QString layout = {};  // gnome-shell's input source (an XKB layout, "de"); empty: us
    };
    static std::unique_ptr<MutterCompositor> start(const QString& runtimeDir, const Options& options,
                                                   QString* error = nullptr);
    ~MutterCompositor();

    QString waylandDisplay() const { return m_waylandDisplay; }  // an absolute socket path
    QString x11Display() const { return m_x11Display; }          // ":N"
    QString xauthority() const { return m_xauthority; }
    // gnome-shell's: its private system bus, and where its GSettings live (NAME=VALUE; a program
    // started with them shares the shell's settings). Empty for mutter alone.
    QString systemBusAddress() const { return m_systemBusAddress; }
    QStringList settingsEnvironment() const { return m_settingsEnvironment; }
    bool isRunning();
    void stop();

private:
    MutterCompositor() = default;
    QTemporaryDir m_scratch;
    std::unique_ptr<ChildProcess> m_process;
    std::unique_ptr<ChildProcess> m_systemBus;
    QString m_waylandDisplay;
    QString m_x11Display;
    QString m_xauthority;
    QString m_systemBusAddress;
    QStringList m_settingsEnvironment;
};

// A headless kwin_wayland (KDE Plasma's compositor) with its XWayland. kwin runs as root with
// --virtual; the installed binary carries a file capability that a sandbox may refuse to exec,
// so a copy of it runs (a copy drops the capability). Its D-Bus services (kglobalaccel, which the
// portal's global shortcuts go through) go on the session bus of the environment it starts in.
class KwinCompositor {
public:
    static std::unique_ptr<KwinCompositor> start(const QString& runtimeDir, QString* error = nullptr);
    ~KwinCompositor();

    QString waylandDisplay() const { return m_waylandDisplay; }  // an absolute socket path
    QString x11Display() const { return m_x11Display; }          // ":N"
    bool isRunning();
    void stop();

private:
    KwinCompositor() = default;
    QTemporaryDir m_scratch;
    std::unique_ptr<ChildProcess> m_process;
    QString m_waylandDisplay;
    QString m_x11Display;
};

}  // namespace vocalith::test
