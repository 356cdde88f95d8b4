/*
 * Collects one category's log messages for tests: the constructor installs observe(), which
 * appends to file-wide state that lines() copies out under the same lock.
 */
#include "LogCapture.h"

namespace vocalith::test {

namespace {

std::mutex captureLock;
QString capturedCategory;
QStringList capturedLines;

}  // namespace

LogCapture::LogCapture(QString category)
{
    std::lock_guard lock(captureLock);
    capturedCategory = std::move(category);
    // The state is shared between instances, so a new capture discards the lines an earlier one
    // gathered.
    capturedLines.clear();
    SystemLog::setObserver(&LogCapture::observe);
}

LogCapture::~LogCapture()
{
    SystemLog::setObserver(nullptr);
}

QStringList LogCapture::lines() const
{
    std::lock_guard lock(captureLock);
    return capturedLines;
}

void LogCapture::observe(SystemLog::Level level, const QString& category, const QString& message)
{
    std::lock_guard lock(captureLock);
    if (category != capturedCategory) {
        return;
    }
    const char* name = level == SystemLog::Level::Error  ? "ERROR "
                       : level == SystemLog::Level::Info ? "INFO "
                                                         : "DEBUG ";
    // An Info message "is back" is kept as "INFO is back"; levels besides Error and Info become
    // DEBUG.
    capturedLines << QString::fromLatin1(name) + message;
}

}  // namespace vocalith::test
