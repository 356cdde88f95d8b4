/*
 * Starts a Python fake service as a child process, takes its port from the first line it prints
 * and builds the local URLs that tests connect to. It also collects system-log lines while a
 * LogCapture lives. The list and the observer behind LogCapture are static, so only one may live
 * at a time.
 */
#include "SpeechFake.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

namespace vocalith::test {

QString fakesDir()
{
    QString source = qEnvironmentVariable("VOCALITH_SOURCE_DIR");
    if (source.isEmpty()) {
        source = QStringLiteral(VOCALITH_SPEECH_SOURCE_DIR);  // run by hand, outside CTest
    }
    return source + QStringLiteral("/tests/fakes");
}

SpeechFake::SpeechFake(const QString& script, const QStringList& args)
{
    const QString outPath = m_output.filePath(QStringLiteral("stdout"));
    const QString errPath = m_output.filePath(QStringLiteral("stderr"));
    if (!m_process.start(QStringLiteral("/usr/bin/python3"), QStringList{fakesDir() + QLatin1Char('/') + script} + args,
                         outPath, {}, errPath)) {
        ADD_FAILURE() << "could not start " << script.toStdString();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // Generous: the machine is shared and Python's start-up is slow under load.
    while (!out.contains('\n') && clock.elapsed() < 30000 && m_process.isRunning()) {
        QThread::msleep(20);
        QFile file(outPath);
        if (file.open(QIODevice::ReadOnly)) {
            out = file.readAll();
        }
    }
    // The loop waits for the line end because a half-written "401" of "40123" would also parse.
    // Without one, indexOf() gives -1, left() gives nothing and the port stays 0, which started()
    // reports as false.
    m_port = out.left(out.indexOf('\n')).trimmed().toInt();
    if (m_port == 0) {
        QFile file(errPath);
        if (file.open(QIODevice::ReadOnly)) {
            m_stderr = file.readAll();
        }
        ADD_FAILURE() << script.toStdString() << " printed no port: " << m_stderr.toStdString();
    }
}

SpeechFake::~SpeechFake()
{
    m_process.killAndWait();
}

QString SpeechFake::standardError() const
{
    QFile file(m_output.filePath(QStringLiteral("stderr")));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString::fromUtf8(m_stderr);
}

QUrl SpeechFake::url(const QString& scheme) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(m_port));
}

std::mutex LogCapture::s_lock;
QStringList LogCapture::s_lines;

LogCapture::LogCapture()
{
    std::lock_guard lock(s_lock);
    // Cleared before the observer is installed, so lines of an earlier capture are gone and none
    // of this one are lost.
    s_lines.clear();
    SystemLog::setObserver(&LogCapture::observe);
}

LogCapture::~LogCapture()
{
    SystemLog::setObserver(nullptr);
}

void LogCapture::observe(SystemLog::Level, const QString& category, const QString& message)
{
    std::lock_guard lock(s_lock);
    s_lines.append(category + QStringLiteral(": ") + message);
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(s_lock);
    return s_lines;
}

bool LogCapture::contains(const QString& text) const
{
    // Works on the copy from lines(), which takes s_lock itself; holding the lock here as well
    // would deadlock, as std::mutex is not recursive.
    const QStringList all = lines();
    return std::any_of(all.begin(), all.end(), [&](const QString& line) { return line.contains(text); });
}

}  // namespace vocalith::test
