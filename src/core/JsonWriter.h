#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QStringView>

#include <optional>

namespace vocalith {

// Writes JSON byte for byte the way our log files expect it, which QJsonDocument cannot do
// (it keeps its own key order and spacing): object keys sorted by code point, a chosen
// separator between key and value, "\/" for a slash, non-ASCII text as plain UTF-8, control
// characters escaped, and an unpaired UTF-16 surrogate replaced by U+FFFD so the output is
// always valid UTF-8 JSON.
class JsonWriter {
public:
    struct Options {
        bool pretty = true;   // one member per line, nested levels indented
        int indentWidth = 2;  // spaces per level when pretty
        QByteArray keySeparator = " : ";
        bool escapeSlash = true;  // write "/" as "\/"

        static Options compact() { return Options{false, 0, QByteArrayLiteral(":"), true}; }
    };

    // Nothing when the value cannot be written as JSON (a NaN or infinite number, an
    // undefined value).
    static std::optional<QByteArray> write(const QJsonValue& value, const Options& options);
    static std::optional<QByteArray> write(const QJsonValue& value);  // pretty, " : "

    // A JSON string literal, quotes included.
    static QByteArray quote(QStringView text, bool escapeSlash = true);

    // The shortest form that reads back as the same double; nothing for NaN and infinities.
    static std::optional<QByteArray> number(double value);
};

}  // namespace vocalith
