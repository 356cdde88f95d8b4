#pragma once

#include <QString>
#include <QStringView>

#include <initializer_list>

namespace vocalith {

// One value in a log line. Public values are written as they are; private ones as
// "<private>"; masked ones as "<mask.hash: 'H'>", H a short hash that lets two lines be
// matched without showing the value.
class LogValue {
public:
    enum class Visibility { Public, Private, Masked };

    LogValue(Visibility visibility, QString text) : m_visibility(visibility), m_text(std::move(text)) {}

    QString rendered() const;

private:
    Visibility m_visibility;
    QString m_text;
};

LogValue pub(const QString& text);
LogValue pub(const char* text);
LogValue pub(double number);
LogValue pub(qint64 number);
LogValue pub(int number);
LogValue priv(const QString& text);
LogValue masked(const QString& text);

// Shortest text that reads back as the same double ("1.5", "250", "0.125").
QString formatNumber(double number);

// The application's system log. Lines go to standard error ("LEVEL Category: message") unless
// the process installs another sink at start (the executables install the journal's). Messages
// are fixed texts with %1, %2... for the values.
class SystemLog {
public:
    enum class Level { Error = 3, Info = 6, Debug = 7 };

    explicit SystemLog(QString category);

    void info(QStringView format, std::initializer_list<LogValue> values = {}) const;
    void error(QStringView format, std::initializer_list<LogValue> values = {}) const;
    void debug(QStringView format, std::initializer_list<LogValue> values = {}) const;

    const QString& category() const { return m_category; }

    static QString render(QStringView format, std::initializer_list<LogValue> values);

    // Lets tests see every line that is written (any thread); pass nullptr to stop.
    using Observer = void (*)(Level level, const QString& category, const QString& message);
    static void setObserver(Observer observer);

    // Takes every line instead of standard error (any thread); nullptr gives standard error back.
    using Sink = void (*)(Level level, const QString& category, const QString& message);
    static void setSink(Sink sink);

private:
    void write(Level level, QStringView format, std::initializer_list<LogValue> values) const;

    QString m_category;
};

}  // namespace vocalith
