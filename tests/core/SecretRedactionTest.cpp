#include "core/SecretRedaction.h"
#include "core/SystemLog.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace vocalith {
namespace {

// What a service or the backend may answer, and what of it a person may see.
TEST(SecretRedaction, KnownKeysAndTokenShapesNeverShow)
{
    rememberSecret(QStringLiteral("dg-0123456789abcdef"));
    rememberSecret(QStringLiteral("  at-access-token-value  "));  // kept trimmed, as the stores trim
    rememberSecret(QStringLiteral("short"));                      // too short to tell from words

    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {"a remembered key", QStringLiteral("Invalid key dg-0123456789abcdef."),
         QStringLiteral("Invalid key <redacted>.")},
        {"every occurrence", QStringLiteral("at-access-token-value/at-access-token-value"),
         QStringLiteral("<redacted>/<redacted>")},
        {"a bearer header quoted back", QStringLiteral(R"({"error":"bad header Bearer abc.def-ghi"})"),
         QStringLiteral(R"({"error":"bad header Bearer <redacted>"})")},
        {"a key of the OpenAI shape", QStringLiteral("Incorrect API key provided: sk-proj-AbCdEf0123456789xyz."),
         QStringLiteral("Incorrect API key provided: <redacted>.")},
        {"Deepgram's token scheme", QStringLiteral("Authorization: Token 0123456789"),
         QStringLiteral("Authorization: Token <redacted>")},
        {"short values are words", QStringLiteral("short answer"), QStringLiteral("short answer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redactSecrets(c.text), c.shown);
    }
}

TEST(SecretRedaction, DisplayMessageIsOneShortLine)
{
    EXPECT_EQ(displayMessage(QStringLiteral("  line one\r\n\tline\x01two  ")), QStringLiteral("line one line two"));
    const QString fiveMegabytes(5 * 1000 * 1000, QLatin1Char('x'));
    const QString shown = displayMessage(fiveMegabytes);
    EXPECT_EQ(shown.size(), displayMessageLimit + 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // A character outside the basic plane is never cut in half.
    QString emoji;
    for (int i = 0; i < 400; ++i) {
        emoji += QString::fromUtf8("\xF0\x9F\x98\x80");
    }
    const QString cut = displayMessage(emoji, 3);
    EXPECT_EQ(cut, QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xE2\x80\xA6"));
    // A key that straddles the cut is redacted first, so no part of it shows.
    rememberSecret(QStringLiteral("sk-straddling-the-cut-0000"));
    EXPECT_FALSE(displayMessage(QString(290, QLatin1Char('a')) + QStringLiteral(" sk-straddling-the-cut-0000"))
                     .contains(QStringLiteral("sk-")));
}

TEST(SecretRedaction, HeaderSafety)
{
    for (const char* unsafe : {"a\r\nb", "a\nb", "a\rb", "tab\there", "del\x7f"}) {
        EXPECT_FALSE(isHeaderSafe(QString::fromLatin1(unsafe))) << unsafe;
        EXPECT_FALSE(isHeaderSafe(QByteArray(unsafe))) << unsafe;
    }
    EXPECT_FALSE(isHeaderSafe(QString()));
    EXPECT_FALSE(isHeaderSafe(QString(QChar(0x85))));  // C1 next line
    EXPECT_TRUE(isHeaderSafe(QStringLiteral("ya29.A0AfB_-x/y+z=")));
    EXPECT_TRUE(isHeaderSafe(QByteArray("Bearer sk-abc")));
}

QStringList g_lines;
void observe(SystemLog::Level, const QString&, const QString& message)
{
    g_lines.append(message);
}

// Whatever a log value carries, the line written has no key in it.
TEST(SecretRedaction, LogLinesAreRedacted)
{
    rememberSecret(QStringLiteral("sk-logged-by-mistake-123456"));
    SystemLog::setObserver(&observe);
    const SystemLog log(QStringLiteral("Test"));
    log.error(u"Upload failed: %1", {pub(QStringLiteral("echo sk-logged-by-mistake-123456"))});
    SystemLog::setObserver(nullptr);
    ASSERT_EQ(g_lines.size(), 1);
    EXPECT_EQ(g_lines.front(), QStringLiteral("Upload failed: echo <redacted>"));
}

}  // namespace
}  // namespace vocalith
