/*
 * Turns a QJsonValue into JSON text by walking it recursively and appending to one byte buffer.
 * The public write() makes a Writer for a single call; the Writer picks a branch by type, and
 * arrays and objects call back into it one level deeper. A false from a nested value is passed up
 * through the containers, and the half-built buffer is then dropped in favour of nullopt. String
 * values and object keys share one quoting routine.
 */
#include "core/JsonWriter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace vocalith {

namespace {

// The ranges decide the byte count: U+20AC falls in the third branch and becomes E2 82 AC, with
// its top four bits in the lead byte and six bits in each of the next two. The caller deals with
// surrogates first, since this function would encode them as they are.
void appendUtf8(QByteArray& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

void appendQuoted(QByteArray& out, QStringView text, bool escapeSlash)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        switch (unit) {
        case u'"':
            out += "\\\"";
            continue;
        case u'\\':
            out += "\\\\";
            continue;
        case u'/':
            out += escapeSlash ? "\\/" : "/";
            continue;
        case u'\b':
            out += "\\b";
            continue;
        case u'\f':
            out += "\\f";
            continue;
        case u'\n':
            out += "\\n";
            continue;
        case u'\r':
            out += "\\r";
            continue;
        case u'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (unit < 0x20) {
            out += "\\u00";
            out += hex[unit >> 4];
            out += hex[unit & 0xF];
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            appendUtf8(out, QChar::surrogateToUcs4(unit, text[i + 1].unicode()));
            // Both halves were written as one code point (D83D DE00 gives U+1F600), so the low
            // half must be stepped over, or it would be written again as U+FFFD.
            ++i;
        } else if (QChar::isSurrogate(unit)) {
            appendUtf8(out, 0xFFFD);  // a lone half of a pair has no UTF-8 form
        } else {
            appendUtf8(out, unit);
        }
    }
    out += '"';
}

class Writer {
public:
    explicit Writer(const JsonWriter::Options& options) : m_options(options) {}

    bool write(const QJsonValue& value, int depth)
    {
        switch (value.type()) {
        case QJsonValue::Null:
            m_out += "null";
            return true;
        case QJsonValue::Bool:
            m_out += value.toBool() ? "true" : "false";
            return true;
        case QJsonValue::Double:
            return writeNumber(value);
        case QJsonValue::String:
            appendQuoted(m_out, value.toString(), m_options.escapeSlash);
            return true;
        case QJsonValue::Array:
            return writeArray(value.toArray(), depth);
        case QJsonValue::Object:
            return writeObject(value.toObject(), depth);
        case QJsonValue::Undefined:
            break;
        }
        return false;
    }

    QByteArray take() { return std::move(m_out); }

private:
    bool writeNumber(const QJsonValue& value)
    {
        // Integers held exactly (beyond 2^53) must not go through a double.
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong) {
            m_out += QByteArray::number(variant.toLongLong());
            return true;
        }
        const auto text = JsonWriter::number(value.toDouble());
        if (!text) {
            return false;
        }
        m_out += *text;
        return true;
    }

    bool writeArray(const QJsonArray& array, int depth)
    {
        if (array.isEmpty()) {
            // Returned early so that an empty array stays on one line even when pretty.
            m_out += "[]";
            return true;
        }
        m_out += '[';
        bool first = true;
        for (const QJsonValue& element : array) {
            beginMember(first, depth + 1);
            if (!write(element, depth + 1)) {
                return false;
            }
        }
        endContainer(depth);
        m_out += ']';
        return true;
    }

    bool writeObject(const QJsonObject& object, int depth)
    {
        if (object.isEmpty()) {
            m_out += "{}";
            return true;
        }
        // UTF-8 byte order is code point order, unlike QString's UTF-16 comparison.
        std::vector<std::pair<QByteArray, QString>> keys;
        keys.reserve(static_cast<size_t>(object.size()));
        for (auto it = object.begin(); it != object.end(); ++it) {
            // The original key travels with the sort key because toUtf8() loses an unpaired
            // surrogate, and a lookup by the converted text could then miss the member.
            keys.emplace_back(it.key().toUtf8(), it.key());
        }
        // U+FF5E sorts before U+1F600 here (EF before F0), while UTF-16 would put the surrogate
        // D83D before FF5E.
        std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

        m_out += '{';
        bool first = true;
        for (const auto& [sortKey, key] : keys) {
            beginMember(first, depth + 1);
            appendQuoted(m_out, key, m_options.escapeSlash);
            m_out += m_options.keySeparator;
            if (!write(object.value(key), depth + 1)) {
                return false;
            }
        }
        endContainer(depth);
        m_out += '}';
        return true;
    }

    // Writes the comma before a member rather than after it, so the last one needs no special
    // case; `first` is the caller's flag and is cleared here. At depth 2 with an indentWidth of 2
    // the member starts after four spaces.
    void beginMember(bool& first, int depth)
    {
        if (!first) {
            m_out += ',';
        }
        first = false;
        if (m_options.pretty) {
            m_out += '\n';
            m_out += QByteArray(depth * m_options.indentWidth, ' ');
        }
    }

    // Takes the depth of the container itself, one less than its members', so the closing bracket
    // lines up with the line that opened it.
    void endContainer(int depth)
    {
        if (m_options.pretty) {
            m_out += '\n';
            m_out += QByteArray(depth * m_options.indentWidth, ' ');
        }
    }

    // A reference, not a copy: the options must outlive the Writer, which holds because
    // JsonWriter::write() keeps the Writer as a local variable.
    const JsonWriter::Options& m_options;
    QByteArray m_out;
};

}  // namespace

std::optional<QByteArray> JsonWriter::write(const QJsonValue& value, const Options& options)
{
    Writer writer(options);
    if (!writer.write(value, 0)) {
        return std::nullopt;
    }
    return writer.take();
}

std::optional<QByteArray> JsonWriter::write(const QJsonValue& value)
{
    return write(value, Options{});
}

QByteArray JsonWriter::quote(QStringView text, bool escapeSlash)
{
    QByteArray out;
    out.reserve(text.size() + 2);
    appendQuoted(out, text, escapeSlash);
    return out;
}

std::optional<QByteArray> JsonWriter::number(double value)
{
    // Checked first because QString::number() would return text such as nan or inf, which is not
    // JSON.
    if (!std::isfinite(value)) {
        return std::nullopt;
    }
    return QString::number(value, 'g', QLocale::FloatingPointShortest).toLatin1();
}

}  // namespace vocalith
