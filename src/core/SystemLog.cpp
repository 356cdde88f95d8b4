/*
 * Turns a fixed format and its tagged values into one log line and delivers it. The info, error
 * and debug calls meet in write, which renders each value by its visibility, redacts the finished
 * message, shows it to the observer if one is set, and then hands it to the sink or, without one,
 * to standard error. Observer and sink are process-wide atomics shared by all SystemLog objects,
 * so they can be swapped while other threads log.
 */
#include "core/SystemLog.h"

#include "core/SecretRedaction.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QLocale>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace vocalith {

namespace {

std::atomic<SystemLog::Observer> g_observer{nullptr};
std::atomic<SystemLog::Sink> g_sink{nullptr};

bool debugEnabled()
{
    // Read once, at the first debug call; a later change of the variable has no effect, and only
    // the exact value "1" counts.
    static const bool enabled = qEnvironmentVariable("VOCALITH_DEBUG") == QLatin1String("1");
    return enabled;
}

const char* levelName(SystemLog::Level level)
{
    switch (level) {
    case SystemLog::Level::Error:
        return "ERROR";
    case SystemLog::Level::Info:
        return "INFO";
    case SystemLog::Level::Debug:
        break;
    }
    return "DEBUG";
}

}  // namespace

QString LogValue::rendered() const
{
    switch (m_visibility) {
    case Visibility::Public:
        return m_text;
    case Visibility::Private:
        return QStringLiteral("<private>");
    case Visibility::Masked:
        break;
    }
    // Equal texts give equal marks; 8 of the 32 digest bytes are kept, which makes 12 base64
    // characters.
    const QByteArray digest = QCryptographicHash::hash(m_text.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("<mask.hash: '%1'>").arg(QString::fromLatin1(digest.left(8).toBase64()));
}

QString formatNumber(double number)
{
    return QString::number(number, 'g', QLocale::FloatingPointShortest);
}

LogValue pub(const QString& text)
{
    return {LogValue::Visibility::Public, text};
}
LogValue pub(const char* text)
{
    return {LogValue::Visibility::Public, QString::fromUtf8(text)};
}
LogValue pub(double number)
{
    return {LogValue::Visibility::Public, formatNumber(number)};
}
LogValue pub(qint64 number)
{
    return {LogValue::Visibility::Public, QString::number(number)};
}
LogValue pub(int number)
{
    return {LogValue::Visibility::Public, QString::number(number)};
}
LogValue priv(const QString& text)
{
    return {LogValue::Visibility::Private, text};
}
LogValue masked(const QString& text)
{
    return {LogValue::Visibility::Masked, text};
}

SystemLog::SystemLog(QString category) : m_category(std::move(category)) {}

void SystemLog::info(QStringView format, std::initializer_list<LogValue> values) const
{
    write(Level::Info, format, values);
}

void SystemLog::error(QStringView format, std::initializer_list<LogValue> values) const
{
    write(Level::Error, format, values);
}

void SystemLog::debug(QStringView format, std::initializer_list<LogValue> values) const
{
    // With debug off the line is never rendered and the observer does not see it either.
    if (debugEnabled()) {
        write(Level::Debug, format, values);
    }
}

QString SystemLog::render(QStringView format, std::initializer_list<LogValue> values)
{
    // Single pass so that a value containing "%2" is never expanded again.
    QString out;
    out.reserve(format.size() + 32);
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // One digit is read, so "%12" is value 1 followed by "2". A number without a value stays
        // as written: with two values, "%3" is copied through.
        if (c == u'%' && i + 1 < format.size() && format.at(i + 1).isDigit()) {
            const int index = format.at(i + 1).digitValue();
            if (index >= 1 && static_cast<size_t>(index) <= values.size()) {
                out += std::data(values)[index - 1].rendered();
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

void SystemLog::setObserver(Observer observer)
{
    g_observer.store(observer);
}

void SystemLog::setSink(Sink sink)
{
    g_sink.store(sink);
}

void SystemLog::write(Level level, QStringView format, std::initializer_list<LogValue> values) const
{
    // No key or token reaches a log line, whatever a value carried (core/SecretRedaction.h).
    const QString message = redactSecrets(render(format, values));
    // Loaded once into a local, so a setObserver(nullptr) on another thread between the test and
    // the call cannot cause a null call.
    if (const Observer observer = g_observer.load()) {
        observer(level, m_category, message);
    }
    if (const Sink sink = g_sink.load()) {
        sink(level, m_category, message);
        return;
    }
    static std::mutex mutex;
    const QByteArray line = QByteArray(levelName(level)) + ' ' + m_category.toUtf8() + ": " + message.toUtf8() + '\n';
    // Shared by all instances and held over write and flush, so lines from different threads do
    // not mix.
    std::lock_guard lock(mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}

}  // namespace vocalith
