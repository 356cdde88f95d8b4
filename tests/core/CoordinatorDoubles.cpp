/*
 * Turns recorded states into short strings for comparison, and collects system log lines in one
 * process-wide list. The observer is a static function with no object to write to, so the list and
 * its mutex are globals shared by every LogCapture.
 */
#include "CoordinatorDoubles.h"

namespace vocalith::test {

namespace {

std::mutex g_logMutex;
QStringList g_logLines;

}  // namespace

// Only recording and error carry detail, so an error with message "x" becomes "error(x)".
QStringList Recorder::states() const
{
    QStringList out;
    for (const DictationState& state : m_states) {
        switch (state.kind) {
        case DictationState::Kind::idle:
            out << QStringLiteral("idle");
            break;
        case DictationState::Kind::recording:
            out << QStringLiteral("recording(%1)").arg(toString(state.mode));
            break;
        case DictationState::Kind::transcribing:
            out << QStringLiteral("transcribing");
            break;
        case DictationState::Kind::editing:
            out << QStringLiteral("editing");
            break;
        case DictationState::Kind::inserting:
            out << QStringLiteral("inserting");
            break;
        case DictationState::Kind::error:
            out << QStringLiteral("error(%1)").arg(state.message);
            break;
        }
    }
    return out;
}

LogCapture::LogCapture()
{
    std::lock_guard lock(g_logMutex);
    // Drops lines left from an earlier capture before new ones can arrive.
    g_logLines.clear();
    SystemLog::setObserver(&LogCapture::observe);
}

LogCapture::~LogCapture()
{
    SystemLog::setObserver(nullptr);
}

QStringList LogCapture::lines(const QString& category) const
{
    // The trailing space keeps category "A" from matching lines of "AB"; what remains is level and
    // message, as in "error failed".
    const QString prefix = category + QLatin1Char(' ');
    QStringList out;
    std::lock_guard lock(g_logMutex);
    for (const QString& line : g_logLines) {
        if (line.startsWith(prefix)) {
            out << line.mid(prefix.size());
        }
    }
    return out;
}

void LogCapture::observe(SystemLog::Level level, const QString& category, const QString& message)
{
    const QString levelName = level == SystemLog::Level::Error ? QStringLiteral("error") : QStringLiteral("info");
    std::lock_guard lock(g_logMutex);
    g_logLines << category + QLatin1Char(' ') + levelName + QLatin1Char(' ') + message;
}

}  // namespace vocalith::test
