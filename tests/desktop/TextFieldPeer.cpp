#include "TextFieldPeer.h"

#include <QDeadlineTimer>
#include <QThread>

namespace vocalith::test {

namespace {

constexpr int replyTimeoutMs = 30000;

QString peerPath(TextFieldPeer::Toolkit toolkit)
{
    if (toolkit == TextFieldPeer::Toolkit::qt) {
        return qEnvironmentVariable("VOCALITH_BINARY_DIR") + QStringLiteral("/tests/desktop/desktop_qt_text_field_peer");
    }
    return qEnvironmentVariable("VOCALITH_SOURCE_DIR") + QStringLiteral("/tests/desktop/peers/gtk_text_field_peer.py");
}

}  // namespace

std::unique_ptr<TextFieldPeer> TextFieldPeer::start(Toolkit toolkit)
{
    auto peer = std::unique_ptr<TextFieldPeer>(new TextFieldPeer);
    peer->m_process.setProcessChannelMode(QProcess::SeparateChannels);
    peer->m_process.setStandardErrorFile(QProcess::nullDevice());
    if (toolkit == Toolkit::qt) {
        peer->m_process.start(peerPath(toolkit), {});
    } else {
        peer->m_process.start(QStringLiteral("/usr/bin/python3"), {peerPath(toolkit)});
    }
    const QDeadlineTimer deadline(replyTimeoutMs);
    QByteArray out;
    while (!out.contains("ready\n") && !deadline.hasExpired() && peer->m_process.state() != QProcess::NotRunning) {
        peer->m_process.waitForReadyRead(200);
        out += peer->m_process.readAllStandardOutput();
    }
    if (!out.contains("ready\n")) {
        return nullptr;
    }
    return peer;
}

TextFieldPeer::~TextFieldPeer()
{
    kill();
}

void TextFieldPeer::kill()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

std::optional<QByteArray> TextFieldPeer::command(const QByteArray& line)
{
    m_process.write(line + '\n');
    QByteArray out;
    const QDeadlineTimer deadline(replyTimeoutMs);
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (!m_process.waitForReadyRead(200) && m_process.state() == QProcess::NotRunning) {
            return std::nullopt;
        }
        out += m_process.readAllStandardOutput();
    }
    if (!out.contains('\n')) {
        return std::nullopt;
    }
    return out.left(out.indexOf('\n'));
}

std::optional<QString> TextFieldPeer::text()
{
    const std::optional<QByteArray> reply = command("text");
    if (!reply || !reply->startsWith("text")) {
        return std::nullopt;
    }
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

QString TextFieldPeer::waitForText(const QString& expected)
{
    // Keys may still be on their way: wait for the text, or for it to stop changing.
    QString last;
    int unchanged = 0;
    const QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired()) {
        const QString now = text().value_or(QString());
        if (now == expected) {
            return now;
        }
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
