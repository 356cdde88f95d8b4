#pragma once

#include "PulseAudioEnvironment.h"  // ChildProcess

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace vocalith::test {

// A text field in another process (peers/), driven over its standard input. Spawned without
// fork(): ThreadSanitizer loses track of locks after a fork in a process that runs threads.
class TextFieldPeer {
public:
    enum class Toolkit { qt, gtk };

    // Starts the peer and waits until its field has the keyboard focus; nullptr on failure.
    // `environment` (NAME=VALUE) is added to this process's for the peer: GDK_BACKEND=wayland,
    // QT_QPA_PLATFORM=wayland make a native Wayland field.
    static std::unique_ptr<TextFieldPeer> start(Toolkit toolkit, const QStringList& environment = {});
    ~TextFieldPeer();

    std::optional<QString> text();
    bool setText(const QString& text);
    bool select(int start, int end);
    // GTK fields: puts `text` on the clipboard, owned by the peer.
    bool copy(const QString& text);
    // GTK fields: CLOCK_MONOTONIC nanoseconds of the first and last change to the text since
    // it was last set; nullopt when the peer cannot tell.
    std::optional<std::pair<qint64, qint64>> arrivals();
    // Whether the field has the keyboard focus (its window active); none when it does not answer.
    std::optional<bool> hasFocus();
    // Polls the field until it holds `expected` or stops changing for a while, for at most
    // `timeoutMs`; returns the last text seen.
    QString waitForText(const QString& expected, int timeoutMs = 60000);
    qint64 pid() const { return m_pid; }
    void kill();

private:
    std::optional<QByteArray> command(const QByteArray& line);
    // The next line the peer writes, once it is complete.
    std::optional<QByteArray> readLine(int timeoutMs);

    QTemporaryDir m_scratch;
    ChildProcess m_process;
    qint64 m_pid = -1;
    qint64 m_read = 0;  // how much of its output has been taken
    QByteArray m_pending;
};

}  // namespace vocalith::test
