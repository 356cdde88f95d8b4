#pragma once

#include <QString>
#include <QStringList>

#include <algorithm>
#include <ostream>
#include <random>
#include <string>

namespace vocalith::test {

// A fixed mix of the scripts dictation produces: Latin with accents (precomposed and
// combining), Cyrillic, Greek, CJK, emoji (with a joiner sequence), line breaks and tabs.
inline QString mixedText(int length, unsigned seed = 7)
{
    static const QStringList pieces = {
        QStringLiteral("a"),  QStringLiteral("b"),        QStringLiteral("Z"),       QStringLiteral("q"),
        QStringLiteral("7"),  QStringLiteral(" "),        QStringLiteral(" "),       QStringLiteral(","),
        QStringLiteral("."),  QStringLiteral("?"),        QStringLiteral("é"),       QStringLiteral("ü"),
        QStringLiteral("ñ"),  QStringLiteral("ç"),        QStringLiteral("e\u0301"), QStringLiteral("Ж"),
        QStringLiteral("я"),  QStringLiteral("щ"),        QStringLiteral("Ω"),       QStringLiteral("λ"),
        QStringLiteral("中"), QStringLiteral("文"),       QStringLiteral("字"),      QStringLiteral("日"),
        QStringLiteral("本"), QStringLiteral("語"),       QStringLiteral("한"),      QStringLiteral("😀"),
        QStringLiteral("🎉"),  QStringLiteral("👩\u200D💻"), QStringLiteral("\n"),      QStringLiteral("\t"),
        QStringLiteral("€"),  QStringLiteral("“"),        QStringLiteral("”"),       QStringLiteral("—"),
    };
    std::mt19937 generator(seed);
    QString text;
    while (text.toUcs4().size() < length) {
        text += pieces.at(static_cast<qsizetype>(generator() % static_cast<unsigned>(pieces.size())));
    }
    const QList<uint> scalars = text.toUcs4().mid(0, length);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(scalars.constData()), scalars.size());
}

// Accents (precomposed and combining), emoji with skin tones and joiner sequences, Hebrew,
// Arabic, CJK, Korean, every printable ASCII character, tabs, line breaks of each kind and
// backslashes.
inline QString tortureText()
{
    QString text =
        QString::fromUtf8("Café naïve résumé Ångström Ærøskøbing ÿ, e\u0301 a\u0308 n\u0303 o\u0302\u0323\n"
                          "👍🏽 👩🏾\u200D💻 👨\u200D👩\u200D👧\u200D👦 🏳️\u200D🌈\t✓\r\n"
                          "שָׁלוֹם עולם, مرحبا بالعالم\r"
                          "中文字符 日本語のテキスト 한국어 텍스트\tend\n"
                          "C:\\path\\to\\file \\\\server\\share \\n\n");
    for (char c = 0x20; c < 0x7F; ++c) {
        text += QLatin1Char(c);
    }
    return text;
}

// The printable ASCII characters in a fixed order, 1000 of them.
inline QString ascii1000()
{
    QString text;
    for (int i = 0; text.size() < 1000; ++i) {
        text += QLatin1Char(static_cast<char>(0x20 + (i * 7) % 95));
    }
    return text;
}

// A text a parameterised test types, by the name the test shows.
struct NamedText {
    const char* name;
    QString (*text)();
};

inline void PrintTo(const NamedText& named, std::ostream* out)
{
    *out << named.name;
}

// Where two texts part, for a readable failure.
inline std::string difference(const QString& expected, const QString& actual)
{
    const QList<uint> e = expected.toUcs4();
    const QList<uint> a = actual.toUcs4();
    qsizetype i = 0;
    while (i < e.size() && i < a.size() && e[i] == a[i]) {
        ++i;
    }
    if (i == e.size() && i == a.size()) {
        return "equal";
    }
    return QStringLiteral("%1 of %2 scalars arrived; first difference at %3: expected \"%4\", got \"%5\"")
        .arg(a.size())
        .arg(e.size())
        .arg(i)
        .arg(expected.mid(std::max<qsizetype>(0, i - 3), 12), actual.mid(std::max<qsizetype>(0, i - 3), 12))
        .toStdString();
}

#define EXPECT_TEXT(expected, actual) EXPECT_EQ(vocalith::test::difference(expected, actual), "equal")

}  // namespace vocalith::test
