#pragma once

#include "core/SystemLog.h"

#include <QStringList>

#include <mutex>

namespace vocalith::test {

// Collects the system log's lines of one category while it lives.
class LogCapture {
public:
    explicit LogCapture(QString category);
    ~LogCapture();
    QStringList lines() const;  // "INFO message" / "ERROR message"

private:
    static void observe(SystemLog::Level level, const QString& category, const QString& message);
};

}  // namespace vocalith::test
