#pragma once

#include "core/Result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>

namespace vocalith::speech {

// Runs a task to its end in a nested event loop; for the command line, which has no other work.
template <typename T> T runToCompletion(QCoro::Task<T> task)
{
    std::optional<T> out;
    QCoro::waitFor([&]() -> QCoro::Task<> { out.emplace(co_await std::move(task)); }());
    return std::move(*out);
}

// The text and a line feed on standard output (status 0), or the error's description on
// standard error (status 1).
inline int printOutcome(const Result<QString>& result)
{
    const QByteArray line = (result.ok() ? result.value() : result.error().description).toUtf8() + '\n';
    std::FILE* stream = result.ok() ? stdout : stderr;
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fflush(stream);
    return result.ok() ? 0 : 1;
}

}  // namespace vocalith::speech
