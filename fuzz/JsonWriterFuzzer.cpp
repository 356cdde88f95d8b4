// The JSON writer: any document Qt reads is written, pretty and compact, as valid UTF-8 JSON
// that reads back as the same document; any text is quoted into a string literal that reads
// back as that text (an unpaired surrogate as U+FFFD; U+FEFF and U+FFFE, which Qt's reader may
// drop, left out of the comparison).
#include "FuzzSupport.h"
#include "core/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

using namespace vocalith;

namespace {

// The text as valid UTF-16: each unpaired surrogate replaced by U+FFFD.
QString withoutUnpairedSurrogates(const QString& text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
        } else if (c.isSurrogate()) {
            out += QChar(QChar::ReplacementCharacter);
        } else {
            out += c;
        }
    }
    return out;
}

// The string as compared after Qt's JSON reader: it takes a U+FEFF or U+FFFE at the start of a
// string, or after an escape, for a byte order mark and drops it, so neither is compared.
QString asQtReadsIt(const QString& text)
{
    QString valid = withoutUnpairedSurrogates(text);
    valid.remove(QChar(0xFEFF));
    valid.remove(QChar(0xFFFE));
    return valid;
}

// Whether `b`, read back from what the writer made of `a`, is `a` as the writer promises to
// keep it: numbers by their double value, unpaired surrogates as U+FFFD. Two keys that differ
// only there become one, and are not compared.
bool sameJson(const QJsonValue& a, const QJsonValue& b)
{
    if (a.isDouble() && b.isDouble()) {
        return a.toDouble() == b.toDouble();
    }
    if (a.type() != b.type()) {
        return false;
    }
    if (a.isArray()) {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size()) {
            return false;
        }
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!sameJson(x.at(i), y.at(i))) {
                return false;
            }
        }
        return true;
    }
    if (a.isObject()) {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        QSet<QString> keys;
        for (auto it = x.begin(); it != x.end(); ++it) {
            keys.insert(asQtReadsIt(it.key()));
        }
        if (keys.size() != x.size()) {
            return true;
        }
        if (keys.size() != y.size()) {
            return false;
        }
        for (auto it = x.begin(); it != x.end(); ++it) {
            const QString key = asQtReadsIt(it.key());
            bool matched = false;
            for (auto other = y.begin(); other != y.end(); ++other) {
                if (asQtReadsIt(other.key()) == key) {
                    matched = sameJson(it.value(), other.value());
                    break;
                }
            }
            if (!matched) {
                return false;
            }
        }
        return true;
    }
    if (a.isString()) {
        return asQtReadsIt(a.toString()) == asQtReadsIt(b.toString());
    }
    return a == b;
}

bool validUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)decoder.decode(bytes);
    return !decoder.hasError();
}

QJsonValue readBack(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + json + "]", &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError);
    return document.array().at(0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QByteArray bytes = fuzz::bytesOf(data, size);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        for (const JsonWriter::Options& options : {JsonWriter::Options(), JsonWriter::Options::compact()}) {
            const std::optional<QByteArray> written = JsonWriter::write(value, options);
            FUZZ_CHECK(written.has_value());
            FUZZ_CHECK(validUtf8(*written));
            FUZZ_CHECK(sameJson(value, readBack(*written)));
        }
    }

    // The units as they are: QString::fromUtf16 would read a byte order mark.
    const QString text(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
    for (const bool escapeSlash : {true, false}) {
        const QByteArray quoted = JsonWriter::quote(text, escapeSlash);
        FUZZ_CHECK(validUtf8(quoted));
        FUZZ_CHECK(asQtReadsIt(readBack(quoted).toString()) == asQtReadsIt(text));
    }
    return 0;
}
