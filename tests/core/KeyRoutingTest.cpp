/*
 * Checks the rule that decides whether a request may carry a key, given the server's origin, the
 * origin of the service the key belongs to and where the key came from. A table of origins goes
 * through routeKey() row by row, and the verdict is compared along with whether a reason came
 * back. A second test looks at plainTextRefusal(), the text given for plain http or ws to another
 * host. Nothing is carried from one row to the next, so a new row can go anywhere.
 */
#include "core/KeyRouting.h"

#include <gtest/gtest.h>

using namespace vocalith;

namespace {

using Verdict = KeyRoute::Verdict;

// Turns a verdict into a word, so that a failed comparison prints "send" or "refuse" rather than a
// bare number. The switch has no default, which lets a compiler that warns about unhandled
// enumerators point here when a verdict is added; such a value reads "?".
const char* verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::send:
        return "send";
    case Verdict::withhold:
        return "withhold";
    case Verdict::refuse:
        return "refuse";
    }
    return "?";
}

}  // namespace

// Which key a request carries: plain http only on this computer, the account's key only to the
// service itself, the person's own keys to any server that is not refused.
TEST(KeyRouting, DecidesByOriginAndKeySource)
{
    const QUrl openAI = openAIServiceOrigin();
    const QUrl deepgram = deepgramServiceOrigin();
    const struct {
        const char* origin;
        QUrl service;
        KeySource source;
        Verdict verdict;
    } cases[] = {
        {"https://api.openai.com", openAI, KeySource::account, Verdict::send},
        {"https://api.openai.com:443", openAI, KeySource::account, Verdict::send},
        {"https://API.OpenAI.com/", openAI, KeySource::account, Verdict::send},
        {"https://api.openai.com", openAI, KeySource::keyring, Verdict::send},
        {"https://api.openai.com", openAI, KeySource::environment, Verdict::send},
        {"wss://api.deepgram.com", deepgram, KeySource::account, Verdict::send},
        // Another server, or the service's host on another scheme or port, is not the service.
        {"https://transcribe.example.com", openAI, KeySource::account, Verdict::withhold},
        {"https://api.openai.com:8443", openAI, KeySource::account, Verdict::withhold},
        {"https://api.openai.com.example.com", openAI, KeySource::account, Verdict::withhold},
        {"https://api.deepgram.com", deepgram, KeySource::account, Verdict::withhold},
        {"wss://deepgram.example.com", deepgram, KeySource::account, Verdict::withhold},
        {"http://localhost:8000", openAI, KeySource::account, Verdict::withhold},
        {"http://127.0.0.1:8000", openAI, KeySource::account, Verdict::withhold},
        {"ws://127.0.0.1:9000", deepgram, KeySource::account, Verdict::withhold},
        {"https://transcribe.example.com", openAI, KeySource::keyring, Verdict::send},
        {"https://transcribe.example.com", openAI, KeySource::environment, Verdict::send},
        {"http://localhost:8000", openAI, KeySource::keyring, Verdict::send},
        {"http://LOCALHOST.:8000", openAI, KeySource::environment, Verdict::send},
        {"http://127.0.0.1:8000", openAI, KeySource::environment, Verdict::send},
        {"http://127.255.0.9:8000", openAI, KeySource::environment, Verdict::send},
        {"http://[::1]:8000", openAI, KeySource::environment, Verdict::send},
        {"ws://localhost:9000", deepgram, KeySource::environment, Verdict::send},
        // Plain text to anything but this computer goes nowhere, whichever key.
        {"http://transcribe.example.com:8000", openAI, KeySource::environment, Verdict::refuse},
        {"http://transcribe.example.com:8000", openAI, KeySource::account, Verdict::refuse},
        {"http://api.openai.com", openAI, KeySource::account, Verdict::refuse},
        {"ws://api.deepgram.com", deepgram, KeySource::account, Verdict::refuse},
        {"http://192.168.1.20:8000", openAI, KeySource::keyring, Verdict::refuse},
        {"http://128.0.0.1:8000", openAI, KeySource::keyring, Verdict::refuse},
        {"http://localhost.example.com", openAI, KeySource::keyring, Verdict::refuse},
        {"http://127.0.0.1.example.com", openAI, KeySource::keyring, Verdict::refuse},
        {"http://[::2]:8000", openAI, KeySource::keyring, Verdict::refuse},
        // An IPv4-mapped address is not taken for this computer; an IPv4 spelling the address
        // parser reads as 127.0.0.1 (octal) is, as that is where the connection goes.
        {"http://[::ffff:127.0.0.1]:8000", openAI, KeySource::keyring, Verdict::refuse},
        {"http://0177.0.0.1:8000", openAI, KeySource::keyring, Verdict::send},
        {"http://0x80.0.0.1:8000", openAI, KeySource::keyring, Verdict::refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        // QUrl lower-cases the host while parsing, so the row with capitals reaches routeKey()
        // with the same host as the first one.
        const KeyRoute route = routeKey(QUrl(QString::fromLatin1(c.origin)), c.service, c.source);
        EXPECT_STREQ(verdictName(route.verdict), verdictName(c.verdict));
        // A reason has to be present exactly when the verdict is refuse. A withheld key comes with
        // an empty reason, just as a sent one does.
        EXPECT_EQ(route.reason.isEmpty(), c.verdict != Verdict::refuse) << route.reason.toStdString();
    }
}

TEST(KeyRouting, TheRefusalSaysWhatToUseInstead)
{
    // value_or() turns a missing refusal into an empty string, so that case fails with a readable
    // difference. The message names scheme, host and port; the /v1 path of the input is dropped.
    EXPECT_EQ(plainTextRefusal(QUrl(QStringLiteral("http://transcribe.example.com:8000/v1"))).value_or(QString()),
              QStringLiteral("http://transcribe.example.com:8000 is plain http:// to a host other than this "
                             "computer (localhost, 127.0.0.1, ::1): keys and recordings go there only over https://."));
    // The advice follows the scheme: a ws address is pointed to wss. The arrow reads the optional
    // directly, so this line depends on a refusal being returned.
    EXPECT_TRUE(plainTextRefusal(QUrl(QStringLiteral("ws://dg.example.com")))->contains(QStringLiteral("wss://")));
    // An empty optional means no objection: https to a foreign host passes.
    EXPECT_FALSE(plainTextRefusal(QUrl(QStringLiteral("https://transcribe.example.com"))));
}
