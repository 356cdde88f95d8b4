/*
 * Pins down the JSON text the writer produces, from quoted strings through nested values to
 * numbers. Exact bytes are compared where the format matters, and Qt's own parser reads the output
 * back where validity or value matters. Input that JSON cannot express must yield no result
 * instead of broken text.
 */
#include "core/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vocalith;

TEST(JsonWriter, EscapesStringsAndKeepsThemValidUtf8)
{
    struct Case {
        QString text;
        QByteArray expected;
    };
    // Control characters with a short escape use it and others become four lowercase hex digits,
    // while 0x7F and text beyond ASCII stay as raw UTF-8. Each unpaired surrogate turns into one
    // U+FFFD, so the reversed pair at the end gives two.
    const Case cases[] = {
        {QStringLiteral("say \"hi\""), R"("say \"hi\"")"},
        {QStringLiteral("a\\b"), R"("a\\b")"},
        {QStringLiteral("and/or"), R"("and\/or")"},
        {QStringLiteral("one\ntwo\r\tthree\b\f"), R"("one\ntwo\r\tthree\b\f")"},
        {QString(QChar(0x01)) + QChar(0x1F) + QChar(0x7F), QByteArray("\"\\u0001\\u001f\x7f\"")},
        {QStringLiteral("Grüße, 東京"), QByteArray("\"Gr\xC3\xBC\xC3\x9F"
                                                   "e, \xE6\x9D\xB1\xE4\xBA\xAC\"")},
        {QStringLiteral("🎤"), QByteArray("\"\xF0\x9F\x8E\xA4\"")},
        // Lone surrogates (as a peer may send them) must not produce invalid UTF-8.
        {QString(QChar(0xD83C)) + QLatin1Char('x'), QByteArray("\"\xEF\xBF\xBDx\"")},
        {QLatin1Char('x') + QString(QChar(0xDC00)), QByteArray("\"x\xEF\xBF\xBD\"")},
        {QString(QChar(0xDC00)) + QChar(0xD800), QByteArray("\"\xEF\xBF\xBD\xEF\xBF\xBD\"")},
    };
    for (const Case& c : cases) {
        const QByteArray quoted = JsonWriter::quote(c.text);
        EXPECT_EQ(quoted, c.expected) << c.text.toStdString();
        // Whatever went in, a standard reader accepts what came out.
        QJsonParseError error{};
        // The brackets make a complete document of the bare string, since the parser expects an
        // array or object at the top.
        const QJsonDocument doc = QJsonDocument::fromJson("[" + quoted + "]", &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << quoted.toStdString();
    }
    // The second argument turns off the escaping of slashes.
    EXPECT_EQ(JsonWriter::quote(u"a/b", false), QByteArray(R"("a/b")"));
}

TEST(JsonWriter, PrettyOutputSortsKeysByCodePointAndIndentsNestedValues)
{
    QJsonObject inner{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), 1}};
    // The two non-ASCII keys tell code point order from UTF-16 order. U+1F600 is stored as a pair
    // starting with 0xD83D, which is below 0xFF21, so comparing units would put it first; by code
    // point it comes last.
    QJsonObject object{
        {QStringLiteral("b"), QJsonArray{inner, true, QJsonValue::Null}},
        {QStringLiteral("a"), 1.5},
        {QString(QChar(0xFF21)), 0},            // U+FF21, one UTF-16 unit
        {QString::fromUcs4(U"\U0001F600"), 0},  // above it by code point
        {QStringLiteral("e"), QJsonObject{}},
        {QStringLiteral("f"), QJsonArray{}},
    };
    // Empty containers stay on one line, and there is no newline after the last brace.
    const QByteArray expected = "{\n"
                                "  \"a\" : 1.5,\n"
                                "  \"b\" : [\n"
                                "    {\n"
                                "      \"content\" : 1,\n"
                                "      \"role\" : \"user\"\n"
                                "    },\n"
                                "    true,\n"
                                "    null\n"
                                "  ],\n"
                                "  \"e\" : {},\n"
                                "  \"f\" : [],\n"
                                "  \"\xEF\xBC\xA1\" : 0,\n"
                                "  \"\xF0\x9F\x98\x80\" : 0\n"
                                "}";
    EXPECT_EQ(JsonWriter::write(object), expected);

    JsonWriter::Options options;
    options.keySeparator = ": ";
    options.indentWidth = 4;
    EXPECT_EQ(JsonWriter::write(QJsonObject{{QStringLiteral("k"), QStringLiteral("v")}}, options),
              QByteArray("{\n    \"k\": \"v\"\n}"));
    // Compact output drops all whitespace but still sorts the keys.
    EXPECT_EQ(JsonWriter::write(QJsonObject{{QStringLiteral("z"), QJsonArray{1, 2}}, {QStringLiteral("y"), 3}},
                                JsonWriter::Options::compact()),
              QByteArray(R"({"y":3,"z":[1,2]})"));
}

TEST(JsonWriter, NumbersReadBackAsTheSameValueAndNonFiniteOnesFail)
{
    // Fractions, very small and very large magnitudes, and the largest double: the text must carry
    // enough digits for each to parse back to the identical value.
    const double values[] = {1.5, 250, 0.1, -3.25, 1e-7, 1e21, 123456.789, std::numeric_limits<double>::max()};
    for (double v : values) {
        const auto text = JsonWriter::number(v);
        ASSERT_TRUE(text);
        const QJsonDocument doc = QJsonDocument::fromJson("[" + *text + "]");
        EXPECT_EQ(doc.array().at(0).toDouble(), v) << text->toStdString();
    }
    EXPECT_EQ(JsonWriter::number(1.5), QByteArray("1.5"));
    EXPECT_EQ(JsonWriter::number(250), QByteArray("250"));
    // This is 2^53 + 1, which a double cannot hold; going through one would print a number ending
    // in 992.
    EXPECT_EQ(JsonWriter::write(QJsonValue(qint64(9007199254740993LL))), QByteArray("9007199254740993"));

    EXPECT_FALSE(JsonWriter::number(std::nan("")));
    EXPECT_FALSE(JsonWriter::number(std::numeric_limits<double>::infinity()));
    // One value without a JSON form fails the whole write, even when it sits inside an object.
    EXPECT_FALSE(JsonWriter::write(QJsonObject{{QStringLiteral("d"), std::numeric_limits<double>::infinity()}}));
    EXPECT_FALSE(JsonWriter::write(QJsonValue(QJsonValue::Undefined)));
}
