#pragma once

// A fake service from tests/fakes run as a child process on 127.0.0.1 for one test, and the
// scratch folders and log capture the speech tests share.

#include "PulseAudioEnvironment.h"
#include "core/SystemLog.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <mutex>
#include <optional>
#include <vector>

namespace vocalith::test {

class SpeechFake {
public:
    // `script` is a file name in tests/fakes. Fails the test (and leaves no process) when the
    // fake does not print its port in time.
    SpeechFake(const QString& script, const QStringList& args);
    ~SpeechFake();

    SpeechFake(const SpeechFake&) = delete;
    SpeechFake& operator=(const SpeechFake&) = delete;

    bool started() const { return m_port != 0; }
    int port() const { return m_port; }
    QUrl url(const QString& scheme) const;
    // What the fake has written to standard error so far.
    QString standardError() const;

private:
    // Spawned without fork() in this process: ThreadSanitizer loses track of locks after a
    // fork in a process that already runs threads.
    ChildProcess m_process;
    QTemporaryDir m_output;
    QByteArray m_stderr;
    int m_port = 0;
};

QString fakesDir();

// Runs the task to its end in a nested event loop (QCoro::waitFor wants a default-constructible
// result, which Result<T> is not).
template <typename T> T await(QCoro::Task<T> task)
{
    std::optional<T> out;
    QCoro::waitFor([&]() -> QCoro::Task<> { out.emplace(co_await std::move(task)); }());
    return std::move(*out);
}

// Every system-log line written while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;

private:
    static void observe(SystemLog::Level level, const QString& category, const QString& message);
    static std::mutex s_lock;
    static QStringList s_lines;
};

}  // namespace vocalith::test
