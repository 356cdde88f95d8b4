#pragma once

#include <QString>
#include <QStringList>

#include <random>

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

}  // namespace vocalith::test
