#pragma once

#include "PulseAudioEnvironment.h"  // ChildProcess

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace vocalith::test {

// A terminal emulator in another process whose shell puts the tty in raw mode and copies every
// byte typed into it to a file, so a test reads back exactly what the terminal received from
// its keyboard, control characters included (Return arrives as CR).
class TerminalPeer {
public:
    enum class Kind { xterm, foot, gnomeTerminal, konsole };

    // Starts it and waits until its shell runs; nullptr when it does not. `environment`
    // (NAME=VALUE) is added to this process's for it.
    static std::unique_ptr<TerminalPeer> start(Kind kind, const QStringList& environment = {});

    // X11 only: gives its window the keyboard focus (a window manager would).
    bool focusOnX11();
    // The bytes received so far, once they are `expected` or stop changing for a while.
    QByteArray waitFor(const QByteArray& expected) const;
    QByteArray received() const;

private:
    QTemporaryDir m_scratch;
    QString m_windowClass = QStringLiteral("VocalithTerminal");
    ChildProcess m_server;  // gnome-terminal's, which the test's bus cannot start on demand
    ChildProcess m_process;
};

}  // namespace vocalith::test
