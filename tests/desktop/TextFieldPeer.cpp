/*
 * Drives a text field in a child process with a protocol of single lines: command() writes one to
 * its standard input, and readLine() takes the reply from the file that collects its output.
 * start() reads up to the "ready" line, so the replies begin after it. Replies carry no number and
 * are matched by order alone, so each command must have its reply read before the next is sent.
 * Texts travel as Base64, because a line break inside one would end the line early.
 */
#include "TextFieldPeer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace vocalith::test {

namespace {

constexpr int replyTimeoutMs = 30000;

QString peerPath(TextFieldPeer::Toolkit toolkit)
{
    if (toolkit == TextFieldPeer::Toolkit::qt) {
        return qEnvironmentVariable("VOCALITH_BINARY_DIR") +
               QStringLiteral("/tests/desktop/desktop_qt_text_field_peer");
    }
    return qEnvironmentVariable("VOCALITH_SOURCE_DIR") + QStringLiteral("/tests/desktop/peers/gtk_text_field_peer.py");
}

}  // namespace

std::unique_ptr<TextFieldPeer> TextFieldPeer::start(Toolkit toolkit, const QStringList& environment)
{
    auto peer = std::unique_ptr<TextFieldPeer>(new TextFieldPeer);
    const QString output = peer->m_scratch.filePath(QStringLiteral("output"));
    peer->m_process.keepStandardInputOpen();
    const bool started =
        toolkit == Toolkit::qt
            ? peer->m_process.start(peerPath(toolkit), {}, output, environment, QStringLiteral("/dev/null"))
            : peer->m_process.start(QStringLiteral("/usr/bin/python3"), {peerPath(toolkit)}, output, environment,
                                    QStringLiteral("/dev/null"));
    if (!started) {
        return nullptr;
    }
    peer->m_pid = peer->m_process.pid();
    const QDeadlineTimer deadline(replyTimeoutMs);
    // Lines before "ready" are skipped, and all of them share the one deadline.
    while (!deadline.hasExpired()) {
        const std::optional<QByteArray> line = peer->readLine(static_cast<int>(deadline.remainingTime()));
        if (!line) {
            return nullptr;
        }
        if (*line == "ready") {
            return peer;
        }
    }
    return nullptr;
}

// The body runs before the members are destroyed, so the peer is killed before the scratch
// directory with its output is removed.
TextFieldPeer::~TextFieldPeer()
{
    kill();
}

void TextFieldPeer::kill()
{
    m_process.killAndWait();
}

std::optional<QByteArray> TextFieldPeer::readLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QFile output(m_scratch.filePath(QStringLiteral("output")));
    // m_pending may hold more than one line or an unfinished one: from "ok\nte" this call returns
    // "ok" and leaves "te" for the next.
    while (!m_pending.contains('\n')) {
        const bool running = m_process.isRunning();  // before reading: what it wrote last is then seen
        if (output.isOpen() || output.open(QIODevice::ReadOnly)) {
            // The file is opened anew in each call, so reading has to resume at m_read, or old
            // replies would be taken again.
            output.seek(m_read);
            const QByteArray more = output.readAll();
            m_read += more.size();
            m_pending += more;
        }
        if (m_pending.contains('\n')) {
            break;
        }
        // This comes after the check for a complete line, so a last line written just before the
        // peer ended is still returned.
        if (deadline.hasExpired() || !running) {
            return std::nullopt;
        }
        QThread::msleep(10);
    }
    const qsizetype end = m_pending.indexOf('\n');
    const QByteArray line = m_pending.left(end);
    m_pending.remove(0, end + 1);
    return line;
}

std::optional<QByteArray> TextFieldPeer::command(const QByteArray& line)
{
    if (!m_process.writeStandardInput(line + '\n')) {
        return std::nullopt;
    }
    return readLine(replyTimeoutMs);
}

std::optional<QString> TextFieldPeer::text()
{
    const std::optional<QByteArray> reply = command("text");
    if (!reply || !reply->startsWith("text")) {
        return std::nullopt;
    }
    // Skips "text" and the space after it: "text aGk=" gives "hi". A bare "text" leaves nothing to
    // decode and gives an empty string, not nullopt.
    return QString::fromUtf8(QByteArray::fromBase64(reply->mid(5)));
}

bool TextFieldPeer::setText(const QString& text)
{
    return command("set " + text.toUtf8().toBase64()) == QByteArray("ok");
}

bool TextFieldPeer::select(int start, int end)
{
    return command("select " + QByteArray::number(start) + ' ' + QByteArray::number(end)) == QByteArray("ok");
}

bool TextFieldPeer::copy(const QString& text)
{
    return command("copy " + text.toUtf8().toBase64()) == QByteArray("ok");
}

std::optional<std::pair<qint64, qint64>> TextFieldPeer::arrivals()
{
    const std::optional<QByteArray> reply = command("arrivals");
    // No reply becomes an empty array, which splits into a single word and so fails the size check
    // below.
    const QList<QByteArray> words = reply.value_or(QByteArray()).split(' ');
    if (words.size() != 3 || words[0] != "arrivals") {
        return std::nullopt;
    }
    return std::pair(words[1].toLongLong(), words[2].toLongLong());
}

std::optional<bool> TextFieldPeer::hasFocus()
{
    const std::optional<QByteArray> reply = command("focused");
    if (!reply || !reply->startsWith("focused ")) {
        return std::nullopt;
    }
    return reply->mid(8) == "1";
}

QString TextFieldPeer::waitForText(const QString& expected, int timeoutMs)
{
    // Keys may still be on their way: wait for the text, or for it to stop changing.
    QString last;
    int unchanged = 0;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QString now = text().value_or(QString());
        if (now == expected) {
            return now;
        }
        // After 20 unchanged reads in a row, 100 ms apart, the text counts as settled, about 2
        // seconds. A read without an answer counts as empty text, so a peer that has gone also
        // ends the wait.
        unchanged = now == last ? unchanged + 1 : 0;
        if (unchanged >= 20) {
            return now;
        }
        last = now;
        QThread::msleep(100);
    }
    return last;
}

}  // namespace vocalith::test
