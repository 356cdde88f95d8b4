/*
 * Gives a test its own surroundings: a scratch home, a fake backend process, a private D-Bus
 * session bus and a record of log lines. Each class sets up its piece in the constructor and takes
 * it down in the destructor, so the object's scope is the scope of the effect. Environment
 * variables are changed for the whole process, so code that reads them must run after the object
 * is made. A peer that fails to start records a test failure without throwing, and its address
 * stays empty.
 */
#pragma once

// Real local peers for the account tests: the fake backend over HTTP and a private session
// bus. Each is started by the test that needs it and stopped (killed and waited for) with it.

#include "PulseAudioEnvironment.h"  // ChildProcess
#include "core/SystemLog.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalith::testing {

// QCoro::waitFor for results that have no default value.
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    std::optional<T> out;
    // The task and the slot are parameters and not captures, because a coroutine keeps its
    // parameters in its own frame, while captures live in the lambda object. The slot is filled
    // once waitFor returns, unless the task threw.
    QCoro::waitFor([](QCoro::Task<T> inner, std::optional<T>& slot) -> QCoro::Task<> {
        slot.emplace(co_await std::move(inner));
    }(std::move(task), out));
    return std::move(*out);
}

inline QString sourcePath(const QString& relative)
{
    // Needs VOCALITH_SOURCE_DIR in the environment. When it is unset, "tests/x" becomes
    // "/tests/x".
    return qEnvironmentVariable("VOCALITH_SOURCE_DIR") + QLatin1Char('/') + relative;
}

inline QString readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so callers cannot tell it from an empty file.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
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
        // The four XDG subfolders are only named here, not created. Only the root exists at first.
        qputenv("XDG_CONFIG_HOME", (root + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (root + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_STATE_HOME", (root + QStringLiteral("/state")).toUtf8());
        qputenv("XDG_CACHE_HOME", (root + QStringLiteral("/cache")).toUtf8());
    }
    ~ScratchHome()
    {
        // Runs before m_dir is destroyed, so the variables no longer point at the scratch folder
        // when it is deleted.
        for (const auto& [name, value] : m_saved) {
            qputenv(name, value);
        }
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QList<QPair<const char*, QByteArray>> m_saved;
};

// The fake backend of tests/fakes/backend_fake.py on 127.0.0.1. It runs until its standard
// input ends. Peers are spawned without fork(): ThreadSanitizer loses track of locks after a
// fork in a process that already runs threads.
class FakeBackend {
public:
    FakeBackend()
    {
        const QString output = m_scratch.filePath(QStringLiteral("out"));
        // Must come before the start. The open input is what keeps the backend running, and the
        // destructor closes it to end the process.
        m_process.keepStandardInputOpen();
        if (!m_process.start(QStringLiteral("/usr/bin/python3"),
                             {sourcePath(QStringLiteral("tests/fakes/backend_fake.py"))}, output, {},
                             m_scratch.filePath(QStringLiteral("err")))) {
            ADD_FAILURE() << "cannot start the fake backend";
            return;
        }
        // The port comes from the backend's own output, so none is fixed here, and the base URL is
        // set only after the backend has reported it.
        const QString port = test::waitForOutputLine(m_process, output, "PORT ");
        if (port.isEmpty()) {
            ADD_FAILURE() << "fake backend did not start: "
                          << readFile(m_scratch.filePath(QStringLiteral("err"))).toStdString();
            return;
        }
        m_baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port));
    }
    ~FakeBackend()
    {
        m_process.closeStandardInput();
        // Closing the input asks for an orderly end; the kill is for a backend that has not exited
        // after 10 seconds.
        if (!m_process.waitForExit(10000)) {
            m_process.killAndWait();
        }
    }

    const QUrl& baseURL() const { return m_baseURL; }

    // The next request to `path` gets this answer.
    void script(const QString& path, int status, const QByteArray& body)
    {
        // The body travels as Base64 so that arbitrary bytes, invalid UTF-8 included, survive the
        // JSON of the control message.
        control("POST", QStringLiteral("/_control/script"),
                QJsonObject{{QStringLiteral("path"), path},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("bodyBase64"), QString::fromLatin1(body.toBase64())}});
    }
    void seedSession(const QString& accessToken, const QString& refreshToken)
    {
        control(
            "POST", QStringLiteral("/_control/session"),
            QJsonObject{{QStringLiteral("accessToken"), accessToken}, {QStringLiteral("refreshToken"), refreshToken}});
    }
    void reset() { control("POST", QStringLiteral("/_control/reset"), QJsonObject{}); }
    QJsonArray requests()
    {
        // A reply that is not a JSON array gives an empty one, so after a failed control call the
        // list looks as if no request had arrived.
        return QJsonDocument::fromJson(control("GET", QStringLiteral("/_control/requests"), {})).array();
    }

private:
    // curl keeps the control traffic off the client under test.
    QByteArray control(const QByteArray& method, const QString& path, const QJsonObject& body)
    {
        QStringList args{QStringLiteral("-sS"), QStringLiteral("-X"), QString::fromLatin1(method)};
        if (method == "POST") {
            args << QStringLiteral("-H") << QStringLiteral("Content-Type: application/json")
                 << QStringLiteral("--data-binary")
                 << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
        }
        args << m_baseURL.toString() + path;
        QByteArray output;
        if (test::ChildProcess::run(QStringLiteral("curl"), args, 30000, &output) != 0) {
            ADD_FAILURE() << "control request failed: " << output.toStdString();
        }
        return output;
    }

    // Declared before the process, so it is destroyed after it and the folder with the output
    // files outlasts the peer writing to them.
    QTemporaryDir m_scratch;
    test::ChildProcess m_process;
    QUrl m_baseURL;
};

// A private session bus; DBUS_SESSION_BUS_ADDRESS points at it while it lives.
class PrivateSessionBus {
public:
    PrivateSessionBus()
    {
        // Saved before the start is tried, so the destructor has the old value to put back even
        // when the daemon never came up.
        m_saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QString output = m_scratch.filePath(QStringLiteral("address"));
        // With --nofork the daemon stays the very process started here, so the signal and the wait
        // in the destructor reach it. The address goes to standard output, which is captured in
        // the output file.
        if (m_process.start(
                QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")}, output,
                {}, m_scratch.filePath(QStringLiteral("err")))) {
            m_address = test::waitForOutputLine(m_process, output, "unix:");
        }
        if (m_address.isEmpty()) {
            ADD_FAILURE() << "dbus-daemon did not start";
            return;
        }
        // The wait returns the line without the prefix it looked for, so "unix:path=/tmp/x"
        // arrives as "path=/tmp/x" and gets its prefix back.
        m_address.prepend(QStringLiteral("unix:"));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    ~PrivateSessionBus()
    {
        // Put back before the daemon is stopped, so that nothing new looks up the address of a bus
        // that is going away.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_saved);
        m_process.signal(SIGTERM);
        if (!m_process.waitForExit(10000)) {
            m_process.killAndWait();
        }
    }
    const QString& address() const { return m_address; }

private:
    QTemporaryDir m_scratch;
    test::ChildProcess m_process;
    QString m_address;
    QByteArray m_saved;
};

// Every log line written while it lives, from any thread.
class LogCapture {
public:
    // Keep one capture alive at a time: the store is static, so a second one would empty the first
    // one's lines, and its end would remove the observer for both.
    LogCapture()
    {
        // Emptied before the observer is installed, so lines from an earlier capture are gone and
        // no line of this one is lost.
        clear();
        SystemLog::setObserver(&LogCapture::observe);
    }
    ~LogCapture() { SystemLog::setObserver(nullptr); }

    static QStringList lines()
    {
        // The lock covers the copy being returned, so a caller can go through its list while other
        // threads go on logging.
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
        // The level is dropped. Category "account" with message "ready" is stored as "account:
        // ready".
        store().append(category + QStringLiteral(": ") + message);
    }
};

}  // namespace vocalith::testing
