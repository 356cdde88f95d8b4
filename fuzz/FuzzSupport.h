#pragma once

#include "core/HTTPSession.h"
#include "core/SystemLog.h"

#include <QByteArray>
#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <QEventLoop>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>

namespace vocalith::fuzz {

// A property of the code under test that does not hold: libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

// The input, read from the front: a few bytes of choices, then the rest as data.
class Input {
public:
    Input(const std::uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    std::uint8_t byte()
    {
        if (m_at == m_size) {
            return 0;
        }
        return m_data[m_at++];
    }
    QByteArray rest() const
    {
        return QByteArray(reinterpret_cast<const char*>(m_data + m_at), static_cast<qsizetype>(m_size - m_at));
    }

private:
    const std::uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

inline QByteArray bytesOf(const std::uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// The clients run their coroutines on a Qt event loop; their log lines go nowhere.
inline void ensureApplication()
{
    SystemLog::setSink([](SystemLog::Level, const QString&, const QString&) {});
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)application;
}

// The status of an answer: mostly success, else one of the failures services send.
inline int statusFrom(std::uint8_t choice)
{
    static const int failures[] = {400, 401, 403, 404, 429, 500, 502, 503, 0, 99, 302, 600};
    return choice < 160 ? 200 : failures[choice % std::size(failures)];
}

// Answers every request at once with the response it was given, as a server would have.
class AnsweringSession : public HTTPSession {
public:
    HTTPResponse response;

    QCoro::Task<Result<HTTPResponse>> data(HTTPRequest) override { co_return response; }
};

// A coroutine's result, with Qt's events run until it is there.
template <typename T> T resultOf(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto run = [&]() -> QCoro::Task<> { result.emplace(co_await task); };
    QCoro::Task<> running = run();
    while (!result) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return std::move(*result);
}

}  // namespace vocalith::fuzz
