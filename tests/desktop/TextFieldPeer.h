#pragma once

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

namespace vocalith::test {

// A text field in another process (peers/), driven over its standard input.
class TextFieldPeer {
public:
    enum class Toolkit { qt, gtk };

    // Starts the peer and waits until its field has the keyboard focus; nullptr on failure.
    static std::unique_ptr<TextFieldPeer> start(Toolkit toolkit);
    ~TextFieldPeer();

    std::optional<QString> text();
    bool setText(const QString& text);
    bool select(int start, int end);
    // Polls the field until it holds `expected` or stops changing for a while; returns the
    // last text seen.
    QString waitForText(const QString& expected);
    qint64 pid() const { return m_process.processId(); }
    void kill();

private:
    std::optional<QByteArray> command(const QByteArray& line);
    QProcess m_process;
};

}  // namespace vocalith::test
