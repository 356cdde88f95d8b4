/*
 * Runs a terminal emulator whose shell copies the raw tty input to a file in a scratch directory,
 * and reads that file back. start() returns a peer only after the file exists, which shows that
 * the shell got as far as the copy. On X11 focusOnX11() then has to find the window by its class
 * before keys are sent. waitFor() polls received() until the bytes match or stop coming.
 */
#include "TerminalPeer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdio>

namespace vocalith::test {

namespace {

constexpr auto windowClass = "VocalithTerminal";

}  // namespace

std::unique_ptr<TerminalPeer> TerminalPeer::start(Kind kind, const QStringList& environment)
{
    auto peer = std::unique_ptr<TerminalPeer>(new TerminalPeer);
    const QString typed = peer->m_scratch.filePath(QStringLiteral("typed"));
    // The shell opens the output file only after stty has returned, so the file start() waits for
    // does not appear while the tty is still being set up. Without raw mode the tty would hold
    // input back until a line ends and turn CR into LF.
    const QString script = QStringLiteral("stty raw -echo; exec cat > '%1'").arg(typed);
    const QStringList shell = {QStringLiteral("sh"), QStringLiteral("-c"), script};
    const QString log = peer->m_scratch.filePath(QStringLiteral("log"));
    bool started = false;
    switch (kind) {
    case Kind::xterm:
        started = peer->m_process.start(QStringLiteral("xterm"),
                                        QStringList{QStringLiteral("-class"), QString::fromLatin1(windowClass),
                                                    QStringLiteral("-u8"), QStringLiteral("-e")} +
                                            shell,
                                        log, environment, log);
        break;
    case Kind::foot:
        started = peer->m_process.start(QStringLiteral("foot"),
                                        QStringList{QStringLiteral("--app-id=vocalith-terminal")} + shell, log,
                                        environment, log);
        break;
    // The client is started only once org.gnome.Terminal has an owner on the session bus, for
    // which gdbus waits up to 20 seconds.
    case Kind::gnomeTerminal:
        // The server process runs the window; --wait keeps this one until the shell ends.
        if (!peer->m_server.start(QStringLiteral("/usr/libexec/gnome-terminal-server"), {}, log, environment, log) ||
            ChildProcess::run(QStringLiteral("gdbus"),
                              {QStringLiteral("wait"), QStringLiteral("--session"), QStringLiteral("--timeout"),
                               QStringLiteral("20"), QStringLiteral("org.gnome.Terminal")},
                              30000) != 0) {
            return nullptr;
        }
        started = peer->m_process.start(QStringLiteral("gnome-terminal"),
                                        QStringList{QStringLiteral("--wait"), QStringLiteral("--")} + shell, log,
                                        environment, log);
        break;
    // No class is passed to konsole, so the name focusOnX11() searches for is changed instead.
    case Kind::konsole:
        // --nofork: this process is the window's, as gnome-terminal's --wait makes it.
        peer->m_windowClass = QStringLiteral("konsole");
        started = peer->m_process.start(
            QStringLiteral("konsole"),
            QStringList{QStringLiteral("--nofork"), QStringLiteral("--separate"), QStringLiteral("-e")} + shell, log,
            environment, log);
        break;
    }
    // Why it did not start, for the test's output.
    const auto failed = [&log] {
        QFile output(log);
        if (output.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "%s", output.readAll().right(4000).constData());
        }
        // The lambda returns std::nullptr_t, which converts to the empty unique_ptr that start()
        // returns.
        return nullptr;
    };
    if (!started) {
        return failed();
    }
    const QDeadlineTimer deadline(30000);
    while (!QFile::exists(typed)) {
        // A process that has ended fails the start at once instead of using up the 30 seconds. The
        // launched process must therefore stay alive as long as its window.
        if (deadline.hasExpired() || !peer->m_process.isRunning()) {
            return failed();
        }
        QThread::msleep(20);
    }
    // The shell runs; the window may take the focus a moment after.
    QThread::msleep(300);
    return peer;
}

bool TerminalPeer::focusOnX11()
{
    QByteArray windows;
    if (ChildProcess::run(QStringLiteral("xdotool"),
                          {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--class"), m_windowClass},
                          10000, &windows) != 0) {
        return false;
    }
    // The search prints one window id per line when several match; the first one gets the focus.
    const QString window = QString::fromLatin1(windows.trimmed().split('\n').first());
    return ChildProcess::run(QStringLiteral("xdotool"),
                             {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}, 10000) == 0;
}

QByteArray TerminalPeer::received() const
{
    QFile file(m_scratch.filePath(QStringLiteral("typed")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The 3 seconds count from the last change, not from the call: bytes that come every 2 seconds
// keep it waiting. On a mismatch it returns what was seen, so the test can show the difference.
QByteArray TerminalPeer::waitFor(const QByteArray& expected) const
{
    QByteArray seen = received();
    QElapsedTimer still;
    still.start();
    while (seen != expected && still.elapsed() < 3000) {
        QThread::msleep(20);
        const QByteArray now = received();
        if (now != seen) {
            seen = now;
            still.restart();
        }
    }
    return seen;
}

}  // namespace vocalith::test
