#pragma once

#include "PulseAudioEnvironment.h"  // ChildProcess

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

namespace vocalith::test {

// A fake service of tests/fakes started on port 0 with Debian's Python; it prints the port it
// chose on its first line.
class FakeService {
public:
    bool start(const QString& script, QStringList arguments, const QString& logDir)
    {
        m_log = logDir + QStringLiteral("/") + QFileInfo(script).baseName() + QStringLiteral(".out");
        QFile::remove(m_log);
        arguments.prepend(qEnvironmentVariable("VOCALITH_SOURCE_DIR") + QStringLiteral("/tests/fakes/") + script);
        if (!m_process.start(QStringLiteral("/usr/bin/python3"), arguments, m_log, {},
                             m_log + QStringLiteral(".err"))) {
            return false;
        }
        const QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            QFile out(m_log);
            if (out.open(QIODevice::ReadOnly)) {
                m_port = out.readLine().trimmed().toInt();
                if (m_port > 0) {
                    return true;
                }
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        return false;
    }
    int port() const { return m_port; }
    // What it has written to standard error so far.
    QString errors() const
    {
        QFile file(m_log + QStringLiteral(".err"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    void stop() { m_process.killAndWait(); }

private:
    ChildProcess m_process;
    QString m_log;
    int m_port = 0;
};

}  // namespace vocalith::test
