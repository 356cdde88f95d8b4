#pragma once

// Real local peers for the account tests: the fake backend over HTTP and a private session
// bus. Each is started by the test that needs it and stopped (killed and waited for) with it.

#include "SystemLog.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <mutex>

namespace vocalith::testing {

// QCoro::waitFor for results that have no default value.
template <typename T>
T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> out;
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& slot) -> QCoro::Task<> {
        slot.emplace(co_await std::move(inner));
    }(std::move(task), out));
    return std::move(*out);
}

inline QString sourcePath(const QString& relative)
{
    return qEnvironmentVariable("VOCALITH_SOURCE_DIR") + QLatin1Char('/') + relative;
}

// Reads "<LABEL> <value>" lines from a starting child until `label` appears.
inline QString readLabelledLine(QProcess& process, const QByteArray& label, int timeoutMs = 30000)
{
    QElapsedTimer clock;
    clock.start();
    QByteArray pending;
    while (clock.elapsed() < timeoutMs) {
        if (!process.canReadLine() && !process.waitForReadyRead(200)) {
            if (process.state() == QProcess::NotRunning) {
                break;
            }
            continue;
        }
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(label + ' ')) {
                return QString::fromUtf8(line.mid(label.size() + 1));
            }
        }
    }
    return {};
}

inline void stopProcess(QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(30000);
    }
}

// HOME and the XDG folders pointed at a fresh scratch folder for the test's lifetime.
class ScratchHome {
public:
    ScratchHome()
    {
        const QString root = m_dir.path();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            m_saved.append({name, qgetenv(name)});
        }
        qputenv("HOME", root.toUtf8());
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    }
    ~ScratchHome()
    {
        for (const auto& [name, value] : m_saved) {
            qputenv(name, value);
        }
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QList<QPair<const char*, QByteArray>> m_saved;
};

// The fake backend of tests/fakes/backend_fake.py on 127.0.0.1.
class FakeBackend {
public:
    FakeBackend()
    {
        m_process.setProgram(QStringLiteral("/usr/bin/python3"));
        m_process.setArguments({sourcePath(QStringLiteral("tests/fakes/backend_fake.py"))});
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        const QString port = readLabelledLine(m_process, "PORT");
        if (port.isEmpty()) {
            ADD_FAILURE() << "fake backend did not start: " << m_process.readAllStandardError().toStdString();
            return;
        }
        m_baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }
    ~FakeBackend()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            stopProcess(m_process);
        }
    }

    const QUrl& baseURL() const { return m_baseURL; }

    // The next request to `path` gets this answer.
    void script(const QString& path, int status, const QByteArray& body)
    {
        control("POST", QStringLiteral("/_control/script"),
                QJsonObject{{QStringLiteral("path"), path},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("bodyBase64"), QString::fromLatin1(body.toBase64())}});
    }
    void seedSession(const QString& accessToken, const QString& refreshToken)
    {
        control("POST", QStringLiteral("/_control/session"),
                QJsonObject{{QStringLiteral("accessToken"), accessToken}, {QStringLiteral("refreshToken"), refreshToken}});
    }
    void reset() { control("POST", QStringLiteral("/_control/reset"), QJsonObject{}); }
    QJsonArray requests() { return QJsonDocument::fromJson(control("GET", QStringLiteral("/_control/requests"), {})).array(); }

private:
    // curl keeps the control traffic off the client under test.
    QByteArray control(const QByteArray& method, const QString& path, const QJsonObject& body)
    {
        QProcess curl;
        QStringList args{QStringLiteral("-sS"), QStringLiteral("-X"), QString::fromLatin1(method)};
        if (method == "POST") {
            args << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json") << QStringLiteral("--data-binary")
                 << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
        }
        args << m_baseURL.toString() + path;
        curl.start(QStringLiteral("curl"), args);
        if (!curl.waitForFinished(30000) || curl.exitCode() != 0) {
            ADD_FAILURE() << "control request failed: " << curl.readAllStandardError().toStdString();
        }
        return curl.readAllStandardOutput();
    }

    QProcess m_process;
    QUrl m_baseURL;
};

// A private session bus; DBUS_SESSION_BUS_ADDRESS points at it while it lives.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        m_saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        m_process.start(QStringLiteral("dbus-daemon"),
                        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QElapsedTimer clock;
        clock.start();
        while (m_address.isEmpty() && clock.elapsed() < 30000) {
            if (m_process.canReadLine() || m_process.waitForReadyRead(200)) {
                m_address = QString::fromUtf8(m_process.readLine().trimmed());
            } else if (m_process.state() == QProcess::NotRunning) {
                break;
            }
        }
        if (m_address.isEmpty()) {
            ADD_FAILURE() << "dbus-daemon did not start";
            return;
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    ~PrivateSessionBus()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_saved);
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            stopProcess(m_process);
        }
    }
    const QString& address() const { return m_address; }

private:
    QProcess m_process;
    QString m_address;
    QByteArray m_saved;
};

// Every log line written while it lives, from any thread.
class LogCapture {
public:
    LogCapture()
    {
        clear();
        SystemLog::setObserver(&LogCapture::observe);
    }
    ~LogCapture() { SystemLog::setObserver(nullptr); }

    static QStringList lines()
    {
        std::lock_guard lock(mutex());
        return store();
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static QStringList& store()
    {
        static QStringList instance;
        return instance;
    }
    static void clear()
    {
        std::lock_guard lock(mutex());
        store().clear();
    }
    static void observe(SystemLog::Level, const QString& category, const QString& message)
    {
        std::lock_guard lock(mutex());
        store().append(category + QStringLiteral(": ") + message);
    }
};

}  // namespace vocalith::testing
