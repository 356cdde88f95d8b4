/*
 * Tests the Google sign-in from the callback address to the tokens that a caller awaits. A table
 * of addresses fixes how extractGoogleOAuthTokens parses, a threaded test checks that the relay
 * hands on a single outcome, and the service tests check that a callback is matched to the attempt
 * waiting for it. In those a recording object stands in for the browser: authenticate() opens the
 * start address before it returns its task, so a test can read the state from the recorded
 * address, build the callback with it, report it and await the task last.
 */
#include "account/GoogleSignInService.h"
#include "AccountTestSupport.h"

#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vocalith {
namespace {

using testing::LogCapture;

struct CallbackCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // ASCII letters, digits and underscores, as GoogleTest demands.
    const char* name;
    QString url;
    std::optional<GoogleSignInError> error;  // none: tokens
    GoogleOAuthTokens tokens;                // or, for oauthError, tokens.accessToken holds the message
};

class CallbackParsingTest : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(CallbackParsingTest, Extracts)
{
    const CallbackCase& c = GetParam();
    const Result<GoogleOAuthTokens> result = extractGoogleOAuthTokens(c.url);
    if (!c.error) {
        // An assertion, not an expectation: value() below must not be read from a failed result.
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        // Rows without an expected expiry rely on this too: a bad expires_in has to come out as no
        // expiry, not as an error or a zero.
        EXPECT_EQ(result.value(), c.tokens);
        return;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(*c.error)) << result.error().description.toStdString();
    // Only this error carries text taken from the callback, so its description is compared
    // exactly. The others are told apart by kind alone.
    if (*c.error == GoogleSignInError::oauthError) {
        EXPECT_EQ(result.error().description, c.tokens.accessToken);
    }
}

// Has neither a query nor a fragment, so that each row can add its own "?" or "#". The callback
// scheme of the service tests is also taken from it.
const QString base = QStringLiteral("vocalith://auth/callback");
constexpr auto oauth = GoogleSignInError::oauthError;
// Reads its arguments as UTF-8, which the row with accented letters needs. Leaving out the third
// argument means that no expiry is expected.
GoogleOAuthTokens tokens(const char* access, const char* refresh, std::optional<double> expiresIn = std::nullopt)
{
    return {QString::fromUtf8(access), QString::fromUtf8(refresh), expiresIn};
}
// Puts the text in the access token's place, where the Extracts test looks for the expected
// description.
GoogleOAuthTokens message(const char* text)
{
    return {QString::fromUtf8(text), {}, {}};
}

// Parameters are merged by name, the fragment winning:
// "?access_token=q&refresh_token=r#access_token=f" gives f and r. Escapes are decoded everywhere,
// so "1//r%2Fs" becomes "1//r/s", but "+" turns into a space only in the error description and
// stays "+" in a token. A non-empty error is looked at before the tokens. An unusable expiry, such
// as 1e999, which overflows a double, drops just the expiry, while a broken escape in either token
// fails the whole callback.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, CallbackParsingTest,
    ::testing::Values(
        CallbackCase{"Query",
                     base + "?access_token=ya29.A-b_c&refresh_token=1//r%2Fs&expires_in=3599",
                     {},
                     tokens("ya29.A-b_c", "1//r/s", 3599)},
        CallbackCase{"Fragment", base + "#access_token=a&refresh_token=r", {}, tokens("a", "r")},
        CallbackCase{"FragmentWins", base + "?access_token=q&refresh_token=r#access_token=f", {}, tokens("f", "r")},
        CallbackCase{"RepeatedLastWins", base + "?access_token=1&access_token=2&refresh_token=r", {}, tokens("2", "r")},
        CallbackCase{"PlusKeptInTokens", base + "?access_token=a+b&refresh_token=r%2Bs", {}, tokens("a+b", "r+s")},
        CallbackCase{"UnicodeEscapes", base + "?access_token=%C3%A9t%C3%A9&refresh_token=r", {}, tokens("été", "r")},
        CallbackCase{"ErrorDescription", base + "?error=access_denied&error_description=User+denied", oauth,
                     message("User denied")},
        CallbackCase{"ErrorWithoutDescription", base + "#error=access_denied", oauth, message("access_denied")},
        CallbackCase{"EmptyDescriptionUsed", base + "?error=x&error_description=", oauth, message("")},
        CallbackCase{"EmptyErrorIgnored", base + "?error=&access_token=a&refresh_token=r", {}, tokens("a", "r")},
        CallbackCase{"ErrorBeatsTokens", base + "?access_token=a&refresh_token=r&error=bad", oauth, message("bad")},
        CallbackCase{"NoParameters", base, GoogleSignInError::missingAccessToken, {}},
        CallbackCase{
            "EmptyAccessToken", base + "?access_token=&refresh_token=r", GoogleSignInError::missingAccessToken, {}},
        CallbackCase{
            "NameWithoutValue", base + "?access_token&refresh_token=r", GoogleSignInError::missingAccessToken, {}},
        CallbackCase{"NoRefreshToken", base + "?access_token=a", GoogleSignInError::missingRefreshToken, {}},
        CallbackCase{
            "ExpiryNotANumber", base + "?access_token=a&refresh_token=r&expires_in=soon", {}, tokens("a", "r")},
        CallbackCase{
            "ExpiryLeadingSpace", base + "?access_token=a&refresh_token=r&expires_in=%2060", {}, tokens("a", "r")},
        CallbackCase{"ExpiryInfinite", base + "?access_token=a&refresh_token=r&expires_in=1e999", {}, tokens("a", "r")},
        CallbackCase{
            "ExpiryForms", base + "?access_token=a&refresh_token=r&expires_in=3.6e3", {}, tokens("a", "r", 3600)},
        CallbackCase{
            "BadEscape", base + "?access_token=a%zz&refresh_token=r", GoogleSignInError::callbackURLMissing, {}},
        CallbackCase{
            "TruncatedEscape", base + "?access_token=a&refresh_token=r%2", GoogleSignInError::callbackURLMissing, {}},
        CallbackCase{
            "EscapeNotUTF8", base + "#access_token=%FF&refresh_token=r", GoogleSignInError::callbackURLMissing, {}},
        // A token goes into a header: CR, LF or another control character would start a new one.
        CallbackCase{"HeaderInAccessToken",
                     base + "?access_token=a%0D%0AX-Evil:%201&refresh_token=r",
                     GoogleSignInError::unusableToken,
                     {}},
        CallbackCase{
            "NulInRefreshToken", base + "#access_token=a&refresh_token=r%00s", GoogleSignInError::unusableToken, {}},
        CallbackCase{
            "DelInAccessToken", base + "#access_token=a%7F&refresh_token=r", GoogleSignInError::unusableToken, {}}),
    [](const ::testing::TestParamInfo<CallbackCase>& info) { return std::string(info.param.name); });

TEST(CallbackParsing, MegabyteValuePassesThrough)
{
    // 1,048,576 characters, to show that no length limit cuts or rejects a long token.
    const QString big(1024 * 1024, QLatin1Char('x'));
    const auto result =
        extractGoogleOAuthTokens(base + QStringLiteral("?access_token=") + big + QStringLiteral("&refresh_token=r"));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value().accessToken.size(), big.size());
}

// Eight threads race on one relay: even numbers report a good callback, odd ones a cancellation.
// Which of them wins is left open; what counts is that the callback runs once and that exactly one
// call to handle() returns true.
TEST(GoogleSignInCallbackRelay, DeliversOnlyTheFirstOutcomeAcrossThreads)
{
    // Atomic because the callback may run on one of the worker threads.
    std::atomic<int> deliveries{0};
    GoogleSignInCallbackRelay relay([&](Result<GoogleOAuthTokens>) { ++deliveries; });
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, since the loop goes on changing it while the thread
        // runs.
        threads.emplace_back([&, i] {
            const bool delivered =
                i % 2 == 0 ? relay.handle(base + QStringLiteral("?access_token=a&refresh_token=r"), std::nullopt)
                           : relay.handle(std::nullopt, makeGoogleSignInError(GoogleSignInError::cancelled));
            winners += delivered ? 1 : 0;
        });
    }
    // Joining comes before the counters are read, so that every report has been counted, and
    // destroying a thread that was not joined would end the program.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(deliveries.load(), 1);
    EXPECT_EQ(winners.load(), 1);
}

TEST(GoogleSignInCallbackRelay, OutcomeOfEachReport)
{
    std::optional<Result<GoogleOAuthTokens>> outcome;
    // Overwrites the outcome at each delivery. Every report below uses a relay of its own, because
    // a relay that has delivered once delivers nothing more.
    const auto capture = [&](Result<GoogleOAuthTokens> result) { outcome = std::move(result); };

    GoogleSignInCallbackRelay withoutURL(capture);
    // With neither an address nor an error to go by, the relay reports the address as missing.
    withoutURL.handle(std::nullopt, std::nullopt);
    ASSERT_TRUE(outcome && !outcome->ok());
    EXPECT_TRUE(outcome->error().is(GoogleSignInError::callbackURLMissing));

    const Error foreign = Error::make(GenericError::system, QStringLiteral("Browser crashed."));
    GoogleSignInCallbackRelay withError(capture);
    // Both are given here, and the error wins although the address holds usable tokens.
    withError.handle(base + QStringLiteral("?access_token=a&refresh_token=r"), foreign);
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error(), foreign) << "a browser error passes through unchanged";
}

// A browser that only notes what it was asked to open.
struct RecordingBrowser {
    QList<QUrl> opened;
    // Read at each opening, so a test can flip it between two attempts on the same service.
    bool starts = true;
    BrowserOpening opener()
    {
        // The returned function points back to this object, which therefore must outlive the
        // service and stay where it is. The tests declare the browser first, so it is destroyed
        // last.
        return [this](const QUrl& url) {
            opened.append(url);
            return starts;
        };
    }
};

// Already has a query, so the service has to add its state next to "device=D" and not replace it.
const QUrl startURL(QStringLiteral("https://backend.example/fake-google/authorize?device=D"));

// The state the last opened start address carries.
QString stateOf(const QUrl& opened)
{
    return QUrlQuery(opened).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
}

TEST(GoogleSignInService, CallbackCompletesTheWaitingSignInOnce)
{
    LogCapture logs;
    RecordingBrowser browser;
    GoogleSignInService service(base, browser.opener());
    EXPECT_EQ(service.callbackScheme(), QStringLiteral("vocalith"));

    // Complete tokens are not enough: without an attempt under way the callback is turned down.
    EXPECT_FALSE(service.handleCallbackURL(base + QStringLiteral("?access_token=early-secret&refresh_token=r")))
        << "no sign-in waits yet";

    auto task = service.authenticate(startURL);
    ASSERT_EQ(browser.opened.size(), 1);
    const QString state = stateOf(browser.opened.front());
    // 32 bytes take 43 characters in unpadded base64 and 64 in hexadecimal, so a state shorter
    // than 40 would hold less than that.
    EXPECT_GE(state.size(), 40) << "32 random bytes";
    // Taking the state out again has to give back the start address, which shows that nothing else
    // was added or changed.
    QUrl withoutState = browser.opened.front();
    QUrlQuery query(withoutState);
    query.removeQueryItem(QStringLiteral("state"));
    withoutState.setQuery(query);
    EXPECT_EQ(withoutState, startURL) << "the start address keeps all it had";
    EXPECT_TRUE(service.isWaiting());

    // Refused, and the sign-in goes on waiting for its own callback.
    const QString refused[] = {
        QStringLiteral("other://auth/callback?access_token=x&refresh_token=y&state=") + state,
        base + QStringLiteral("?access_token=forged-secret&refresh_token=r"),
        base + QStringLiteral("?access_token=forged-secret&refresh_token=r&state="),
        base + QStringLiteral("?access_token=forged-secret&refresh_token=r&state=") + state + QStringLiteral("x"),
        base + QStringLiteral("?access_token=forged-secret&refresh_token=r&state=") + state.left(state.size() - 1),
        base + QStringLiteral("?error=access_denied&state=guess"),
    };
    // In turn: a foreign scheme with the right state, no state, an empty one, one with a character
    // too many, one with a character too few, and an error with a guessed state. Waiting is
    // checked after each, since a refusal that ended the attempt would let the later ones be
    // refused for the wrong reason.
    for (const QString& url : refused) {
        EXPECT_FALSE(service.handleCallbackURL(url)) << url.toStdString();
        EXPECT_TRUE(service.isWaiting());
    }
    const QString accepted =
        base + QStringLiteral("?access_token=tok-secret&refresh_token=ref-secret&expires_in=60&state=") + state;
    EXPECT_TRUE(service.handleCallbackURL(accepted));
    EXPECT_FALSE(service.handleCallbackURL(accepted)) << "a replay finds nothing waiting";
    EXPECT_FALSE(service.isWaiting());

    // The callback came before anyone awaited the task, so the outcome must be kept until it is
    // collected.
    const Result<GoogleOAuthTokens> result = testing::awaitTask(std::move(task));
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), tokens("tok-secret", "ref-secret", 60));

    // The replay of an earlier attempt's callback is refused by the next attempt.
    auto next = service.authenticate(startURL);
    ASSERT_EQ(browser.opened.size(), 2);
    EXPECT_NE(stateOf(browser.opened.back()), state) << "each attempt has its own";
    EXPECT_FALSE(service.handleCallbackURL(accepted));
    EXPECT_TRUE(service.isWaiting());
    // Ends the second attempt, so that awaiting its task below can finish.
    service.cancel();
    EXPECT_FALSE(testing::awaitTask(std::move(next)).ok());

    const QStringList lines = logs.lines();
    // Also guards the loop below, which would pass on an empty log. The capture began with the
    // test, so it covers the accepted callback as well as the refused ones.
    EXPECT_GE(lines.size(), std::size(refused)) << "refused callbacks are logged";
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("access_token"))) << line.toStdString();
        EXPECT_FALSE(line.contains(state)) << line.toStdString();
    }
}

TEST(GoogleSignInService, StateTheBackendPutInTheAddressIsTheOneExpected)
{
    RecordingBrowser browser;
    GoogleSignInService service(base, browser.opener());
    const QUrl withState(QStringLiteral("https://accounts.example/o/oauth2/auth?client_id=c&state=backend-made"));
    auto task = service.authenticate(withState);
    // The address is opened exactly as given: a state that is already there is neither replaced
    // nor doubled.
    ASSERT_EQ(browser.opened, QList<QUrl>{withState});
    EXPECT_FALSE(service.handleCallbackURL(base + QStringLiteral("#access_token=a&refresh_token=r&state=other")));
    EXPECT_TRUE(service.handleCallbackURL(base + QStringLiteral("#access_token=a&refresh_token=r&state=backend-made")));
    EXPECT_TRUE(testing::awaitTask(std::move(task)).ok());
}

TEST(GoogleSignInService, EndingsWithoutTokens)
{
    RecordingBrowser browser;

    // An address without a scheme gives nothing to recognise a callback by, so authenticate()
    // fails before it opens anything.
    GoogleSignInService noScheme(QStringLiteral("auth/callback"), browser.opener());
    auto missing = testing::awaitTask(noScheme.authenticate(startURL));
    EXPECT_TRUE(missing.error().is(GoogleSignInError::callbackSchemeMissing));
    EXPECT_TRUE(browser.opened.isEmpty()) << "no browser is shown";

    GoogleSignInService service(base, browser.opener());
    // A start address that is not a web address fails with the same error as a browser that does
    // not start, but the opener is not even called.
    auto notWeb = testing::awaitTask(service.authenticate(QUrl(QStringLiteral("file:///etc/passwd"))));
    EXPECT_TRUE(notWeb.error().is(GoogleSignInError::browserSessionFailedToStart));
    EXPECT_TRUE(browser.opened.isEmpty());

    browser.starts = false;
    auto failed = testing::awaitTask(service.authenticate(startURL));
    EXPECT_TRUE(failed.error().is(GoogleSignInError::browserSessionFailedToStart));
    // A failed start must not leave an attempt behind that a later callback could complete.
    EXPECT_FALSE(service.isWaiting());
    browser.starts = true;

    auto cancelledTask = service.authenticate(startURL);
    service.cancel();
    EXPECT_TRUE(testing::awaitTask(std::move(cancelledTask)).error().is(GoogleSignInError::cancelled));

    // A second sign-in replaces the first, whose caller is told it was cancelled.
    auto first = service.authenticate(startURL);
    // Has to be read before the second authenticate(), after which the last opened address is the
    // second one's.
    const QString firstState = stateOf(browser.opened.back());
    auto second = service.authenticate(startURL);
    // The second attempt expects its own state, so the first one's callback no longer fits, though
    // the tokens are in order.
    EXPECT_FALSE(
        service.handleCallbackURL(base + QStringLiteral("#access_token=a&refresh_token=r&state=") + firstState));
    EXPECT_TRUE(service.handleCallbackURL(base + QStringLiteral("#access_token=a&refresh_token=r&state=") +
                                          stateOf(browser.opened.back())));
    EXPECT_TRUE(testing::awaitTask(std::move(first)).error().is(GoogleSignInError::cancelled));
    EXPECT_TRUE(testing::awaitTask(std::move(second)).ok());

    auto bad = service.authenticate(startURL);
    // With the right state, an error is a valid end of the attempt: it completes the task with the
    // description, "+" read as a space.
    service.handleCallbackURL(base + QStringLiteral("?error=access_denied&error_description=User+denied&state=") +
                              stateOf(browser.opened.back()));
    const auto denied = testing::awaitTask(std::move(bad));
    EXPECT_TRUE(denied.error().is(GoogleSignInError::oauthError));
    EXPECT_EQ(denied.error().description, QStringLiteral("User denied"));
}

TEST(GoogleSignInService, TimeLimitAndDestructionCancel)
{
    RecordingBrowser browser;
    GoogleSignInService service(base, browser.opener(), std::chrono::milliseconds(50));
    // Nothing answers the browser here, so the 50 ms limit is what ends the wait, with the same
    // error as cancel().
    EXPECT_TRUE(testing::awaitTask(service.authenticate(startURL)).error().is(GoogleSignInError::cancelled));
    EXPECT_FALSE(service.handleCallbackURL(base + QStringLiteral("?access_token=a&refresh_token=r")));

    auto orphan = std::make_unique<GoogleSignInService>(base, browser.opener());
    auto task = orphan->authenticate(startURL);
    // The task outlives its service. Destruction has to complete it, or the caller would wait for
    // ever.
    orphan.reset();
    EXPECT_TRUE(testing::awaitTask(std::move(task)).error().is(GoogleSignInError::cancelled));
}

}  // namespace
}  // namespace vocalith
