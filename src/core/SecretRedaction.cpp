#include "core/SecretRedaction.h"

#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <mutex>

namespace vocalith {

namespace {

// Short values would redact ordinary words; no key or token is this short.
constexpr qsizetype shortestSecret = 8;
// Keys of earlier sign-ins stay redacted; the oldest go first past this many.
constexpr qsizetype rememberedLimit = 64;

struct Remembered {
    std::mutex lock;
    QList<QString> secrets;
};

Remembered& remembered()
{
    static Remembered instance;
    return instance;
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

}  // namespace

void rememberSecret(const QString& secret)
{
    const QString value = secret.trimmed();
    if (value.size() < shortestSecret) {
        return;
    }
    Remembered& store = remembered();
    std::lock_guard guard(store.lock);
    if (store.secrets.contains(value)) {
        return;
    }
    if (store.secrets.size() >= rememberedLimit) {
        store.secrets.removeFirst();
    }
    store.secrets.append(value);
    // Longest first, so a secret that contains another is replaced whole.
    std::stable_sort(store.secrets.begin(), store.secrets.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

QString redactSecrets(QString text)
{
    static const QString mark = QStringLiteral("<redacted>");
    {
        Remembered& store = remembered();
        std::lock_guard guard(store.lock);
        for (const QString& secret : std::as_const(store.secrets)) {
            text.replace(secret, mark);
        }
    }
    static const QRegularExpression bearer(QStringLiteral("(\\b(?:Bearer|Token)\\s+)(?!<redacted>)[^\\s\"',;]+"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression openAIKey(QStringLiteral("\\bsk-[A-Za-z0-9_\\-]{16,}"));
    text.replace(bearer, QStringLiteral("\\1<redacted>"));
    text.replace(openAIKey, mark);
    return text;
}

QString displayMessage(const QString& text, qsizetype limit)
{
    const QString redacted = redactSecrets(text);
    QString line;
    line.reserve(std::min(redacted.size(), limit + 1));
    bool pendingSpace = false;
    qsizetype characters = 0;
    bool cut = false;
    for (qsizetype i = 0; i < redacted.size(); ++i) {
        const QChar c = redacted.at(i);
        if (c.isSpace() || isControl(c.unicode())) {
            pendingSpace = !line.isEmpty();
            continue;
        }
        if (characters + (pendingSpace ? 1 : 0) >= limit) {
            cut = true;
            break;
        }
        if (pendingSpace) {
            line += QLatin1Char(' ');
            ++characters;
            pendingSpace = false;
        }
        line += c;
        // A surrogate pair is one character and is never split.
        if (c.isHighSurrogate() && i + 1 < redacted.size() && redacted.at(i + 1).isLowSurrogate()) {
            line += redacted.at(++i);
        }
        ++characters;
    }
    if (cut) {
        line += QChar(0x2026);
    }
    return line;
}

bool isHeaderSafe(const QString& value)
{
    if (value.isEmpty()) {
        return false;
    }
    return std::none_of(value.cbegin(), value.cend(), [](QChar c) { return isControl(c.unicode()); });
}

bool isHeaderSafe(const QByteArray& value)
{
    // Bytes of 0x80 and up are UTF-8 here and pass; only ASCII controls are refused.
    return std::none_of(value.cbegin(), value.cend(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace vocalith
