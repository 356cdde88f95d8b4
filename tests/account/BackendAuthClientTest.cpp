/*
 * Runs BackendAuthClient against a FakeBackend through a NetworkHTTPSession and checks both the
 * requests sent and the results returned. The fixture keeps one scratch home, backend and session
 * for a whole suite, and resets the backend before each test so that request logs and scripted
 * answers do not mix. The parameterized tests script one answer for a path, call the matching
 * client method through runOperation, and compare a flattened text or an error kind. The last
 * tests need no FakeBackend: one uses a stub session whose answer is not HTTP, the other calls
 * buildURL directly.
 */
#include "account/BackendAuthClient.h"
#include "AccountTestSupport.h"
#include "speech/NetworkHTTPSession.h"

#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <functional>

namespace vocalith {
namespace {

using testing::FakeBackend;

// Joins domain, code and description as "domain/code: description", so a failed assertion prints
// the error itself and not just that ok() was false.
QString describe(const Error& error)
{
    return error.domain + QLatin1Char('/') + QString::number(error.code) + QStringLiteral(": ") + error.description;
}

// The members are static because the suite hooks are static. They are raw or shared pointers owned
// here: SetUpTestSuite fills them and TearDownTestSuite releases them. Tests borrow them and build
// their own clients.
class BackendAuthClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The scratch home is made first and deleted last, so the backend and the session exist
        // only while it does. Keep that order in both hooks.
        s_home = new testing::ScratchHome;
        s_backend = new FakeBackend;
        s_session = std::make_shared<NetworkHTTPSession>();
    }
    static void TearDownTestSuite()
    {
        // Clients are locals of the test bodies, so none is left to use the backend or the session
        // by the time they go.
        delete s_backend;
        s_session.reset();
        delete s_home;
    }
    // Tests count recorded requests from zero. Without this reset, the exact count of five below
    // would depend on which test ran before.
    void SetUp() override { s_backend->reset(); }

    // Builds a new client on each call, so no client state carries over between tests; only the
    // session behind it is shared.
    BackendAuthClient client() const { return BackendAuthClient(s_backend->baseURL(), s_session); }

    static testing::ScratchHome* s_home;
    static FakeBackend* s_backend;
    static std::shared_ptr<NetworkHTTPSession> s_session;
};

testing::ScratchHome* BackendAuthClientTest::s_home = nullptr;
FakeBackend* BackendAuthClientTest::s_backend = nullptr;
std::shared_ptr<NetworkHTTPSession> BackendAuthClientTest::s_session;

// Walks through the whole sign-in life in one go: start, Google session, refresh, then both keys.
// The order matters, because the recorded requests are compared with a table by position
// afterwards.
TEST_F(BackendAuthClientTest, SendsExactRequestsAndReadsAnswers)
{
    BackendAuthClient backend = client();
    // The refresh step below presents "rt-old", so the backend has to know that token before the
    // call.
    s_backend->seedSession(QStringLiteral("at-old"), QStringLiteral("rt-old"));

    const Result<QUrl> start =
        testing::awaitTask(backend.beginGoogleSignIn(QStringLiteral("DEV-1"), QStringLiteral("0.1.0")));
    ASSERT_TRUE(start.ok()) << describe(start.error()).toStdString();
    // Only the path is compared, since the rest of the address is not fixed by the test.
    EXPECT_EQ(start.value().path(), QStringLiteral("/fake-google/authorize"));

    const Result<AuthSession> signedIn = testing::awaitTask(backend.completeGoogleSignIn(
        GoogleOAuthTokens{QStringLiteral("g-access"), QStringLiteral("g-refresh"), 3599.0}, QStringLiteral("DEV-1")));
    ASSERT_TRUE(signedIn.ok()) << describe(signedIn.error()).toStdString();
    // Both tokens are the ones handed in, while the user id and email were never passed to the
    // client and so must come from the backend's answer.
    EXPECT_EQ(signedIn.value().accessToken, QStringLiteral("g-access"));
    EXPECT_EQ(signedIn.value().refreshToken, QStringLiteral("g-refresh"));
    EXPECT_EQ(signedIn.value().userId, QStringLiteral("user-1"));
    EXPECT_EQ(signedIn.value().email, QStringLiteral("user@example.com"));

    const Result<AuthSession> refreshed = testing::awaitTask(backend.refreshSession(QStringLiteral("rt-old")));
    ASSERT_TRUE(refreshed.ok()) << describe(refreshed.error()).toStdString();
    // A refresh must yield a new refresh token. A client that kept the old one would fail here.
    EXPECT_NE(refreshed.value().refreshToken, QStringLiteral("rt-old"));
    EXPECT_GT(refreshed.value().expiresAt, QDateTime::currentDateTimeUtc());

    // The key requests carry the refreshed access token, not "g-access". Its value is known only
    // at run time, so the last two rows of the table are built from it.
    const QString accessToken = refreshed.value().accessToken;
    const Result<QString> openAIKey = testing::awaitTask(backend.fetchAPIKey(accessToken));
    const Result<QString> deepgramKey = testing::awaitTask(backend.fetchDeepgramKey(accessToken));
    ASSERT_TRUE(openAIKey.ok() && deepgramKey.ok());
    EXPECT_EQ(openAIKey.value(), QStringLiteral("sk-fake-openai"));
    EXPECT_EQ(deepgramKey.value(), QStringLiteral("dg-fake-deepgram"));

    // What one recorded request must look like. An empty authorization stands for no such header,
    // because a missing JSON member reads back as an empty string.
    struct Expected {
        const char* path;
        const char* body;  // nullptr: no body and no Content-Type
        QString authorization;
    };
    // Rows follow the order of the calls above. Bodies are compared byte for byte, so they must be
    // compact and have their members in alphabetical order: "appVersion" comes before "deviceId"
    // although the device id is the first argument.
    const Expected expected[] = {
        {"/api/auth/google/start", R"({"appVersion":"0.1.0","deviceId":"DEV-1"})", {}},
        {"/api/auth/google/session", R"({"deviceId":"DEV-1"})", QStringLiteral("Bearer g-access")},
        {"/api/auth/refresh", R"({"refreshToken":"rt-old"})", {}},
        {"/api/auth/apikey", nullptr, QStringLiteral("Bearer ") + accessToken},
        {"/api/auth/deepgram-apikey", nullptr, QStringLiteral("Bearer ") + accessToken},
    };
    const QJsonArray requests = s_backend->requests();
    // Fatal on purpose of pairing: the loop matches request i with row i, so one missing or extra
    // request would make the comparisons after it meaningless. A new row means changing this count
    // and the loop bound too.
    ASSERT_EQ(requests.size(), 5);
    for (int i = 0; i < 5; ++i) {
        const QJsonObject request = requests.at(i).toObject();
        const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(request.value(QStringLiteral("method")).toString(), QStringLiteral("POST"));
        EXPECT_EQ(request.value(QStringLiteral("path")).toString(), QLatin1String(expected[i].path));
        EXPECT_EQ(headers.value(QStringLiteral("Authorization")).toString(), expected[i].authorization);
        // The backend records bodies as base64 inside its JSON log, so they are decoded before the
        // raw bytes are compared.
        const QByteArray body = QByteArray::fromBase64(request.value(QStringLiteral("body")).toString().toLatin1());
        if (expected[i].body) {
            EXPECT_EQ(body, QByteArray(expected[i].body));
            EXPECT_EQ(headers.value(QStringLiteral("Content-Type")).toString(), QStringLiteral("application/json"));
        } else {
            // The key requests are POSTs without a payload, and a Content-Type header would then
            // describe nothing, so its absence is checked as well.
            EXPECT_TRUE(body.isEmpty());
            EXPECT_FALSE(headers.contains(QStringLiteral("Content-Type")));
        }
    }
}

// One scripted answer and what the client makes of it.
struct AnswerCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that GoogleTest accepts in names.
    const char* name;
    // Used twice: it tells the backend which request to answer and tells runOperation which method
    // to call.
    const char* path;
    int status;
    QByteArray body;
    std::optional<BackendAuthError> error;  // none: success
    // Compared only for success and for httpError. Rows with another error leave it empty, because
    // for them the kind alone is checked.
    QString expected;                       // success value, or the httpError description
};

// Calls the client method that belongs to the path and flattens its result to one string, so a
// single table can cover methods with different return types. Errors pass through unchanged. The
// arguments are dummies, as the scripted answer decides the outcome.
Result<QString> runOperation(BackendAuthClient& backend, const QString& path)
{
    if (path == QLatin1String("/api/auth/google/start")) {
        const auto result = testing::awaitTask(backend.beginGoogleSignIn(QStringLiteral("D"), QStringLiteral("1")));
        return result ? Result<QString>(result.value().toString()) : Result<QString>(result.error());
    }
    if (path == QLatin1String("/api/auth/google/session")) {
        const auto result = testing::awaitTask(backend.completeGoogleSignIn(
            GoogleOAuthTokens{QStringLiteral("a"), QStringLiteral("r"), {}}, QStringLiteral("D")));
        return result ? Result<QString>(result.value().userId + QLatin1Char(' ') + result.value().email)
                      : Result<QString>(result.error());
    }
    if (path == QLatin1String("/api/auth/refresh")) {
        const auto result = testing::awaitTask(backend.refreshSession(QStringLiteral("r")));
        // The expiry is printed in UTC, so the expected text does not depend on the time zone of
        // the machine. The access token follows after a space, as in "2023-11-14T22:13:20Z a2".
        return result ? Result<QString>(result.value().expiresAt.toUTC().toString(Qt::ISODate) + QLatin1Char(' ') +
                                        result.value().accessToken)
                      : Result<QString>(result.error());
    }
    if (path == QLatin1String("/api/auth/apikey")) {
        return testing::awaitTask(backend.fetchAPIKey(QStringLiteral("a")));
    }
    // Reached by any path not matched above, so a new endpoint in the table needs its own branch
    // or it would be tested as the Deepgram key.
    return testing::awaitTask(backend.fetchDeepgramKey(QStringLiteral("a")));
}

// Takes the fixture's hooks and statics along. GoogleTest treats it as a suite of its own, so the
// hooks run again for it and it gets a new backend.
class BackendAnswerTest : public BackendAuthClientTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BackendAnswerTest, MapsAnswerToResult)
{
    const AnswerCase& answer = GetParam();
    // The answer has to be in place before the call, since awaitTask returns only once the
    // operation is finished.
    s_backend->script(QLatin1String(answer.path), answer.status, answer.body);
    BackendAuthClient backend = client();
    const Result<QString> result = runOperation(backend, QLatin1String(answer.path));
    if (!answer.error) {
        ASSERT_TRUE(result.ok()) << describe(result.error()).toStdString();
        EXPECT_EQ(result.value(), answer.expected);
        return;
    }
    ASSERT_FALSE(result.ok()) << result.value().toStdString();
    EXPECT_TRUE(result.error().is(*answer.error)) << describe(result.error()).toStdString();
    // Only an HTTP failure carries the status and a text built from the answer, so only there are
    // both checked.
    if (*answer.error == BackendAuthError::httpError) {
        EXPECT_EQ(result.error().statusCode, answer.status);
        EXPECT_EQ(result.error().description, answer.expected);
    }
}

const char* const start = "/api/auth/google/start";
const char* const session = "/api/auth/google/session";
const char* const refresh = "/api/auth/refresh";
const char* const apiKey = "/api/auth/apikey";
const char* const deepgramKey = "/api/auth/deepgram-apikey";
// Used for bodies of the wrong shape: not JSON, not an object, a member missing, null or of the
// wrong type, or an expiry too large for a date such as 1e300. A member that is present but blank
// has other errors: missingSessionData for an access token and missingAPIKey for a key.
constexpr auto decoding = BackendAuthError::decodingFailed;
// The description is "Backend auth failed (status): " and a text. That text is the error's
// message, or its details' message if the first is empty, or else the trimmed body. An empty body
// or one that is not UTF-8 gives "Unknown backend error". A code that is not text makes the client
// fall back to the whole body, even with a message beside it.
constexpr auto http = BackendAuthError::httpError;

// Expiry is accepted in seconds or milliseconds: 1700000000 and 1700000000000 must both give
// 2023-11-14T22:13:20Z. An empty "authorizeURL" falls through to "authorizeUrl", and an address
// that is malformed or not a web address is refused. Keys lose surrounding white space. Status 300
// is a failure even when its body holds a usable key, so the status is judged before the body.
INSTANTIATE_TEST_SUITE_P(
    Answers, BackendAnswerTest,
    ::testing::Values(
        AnswerCase{"StartLowerCaseMember",
                   start,
                   200,
                   R"({"authorizeUrl":"https://accounts.example/o?x=1"})",
                   {},
                   "https://accounts.example/o?x=1"},
        AnswerCase{"StartEmptyFirstMember",
                   start,
                   200,
                   R"({"authorizeURL":"","authorizeUrl":"https://a.example/b"})",
                   {},
                   "https://a.example/b"},
        AnswerCase{"StartNoAddress", start, 200, R"({"url":"https://a.example/"})", decoding, {}},
        AnswerCase{"StartAddressNotText", start, 200, R"({"authorizeURL":5})", decoding, {}},
        AnswerCase{"StartNotJSON", start, 200, "<html>", decoding, {}},
        AnswerCase{"StartAddressInvalid",
                   start,
                   200,
                   R"({"authorizeURL":"https://exa mple.com/%zz"})",
                   BackendAuthError::invalidAuthorizeURL,
                   {}},
        AnswerCase{"StartAddressNotWeb",
                   start,
                   200,
                   R"({"authorizeURL":"file:///etc/passwd"})",
                   BackendAuthError::invalidAuthorizeURL,
                   {}},
        AnswerCase{"SessionUserIncomplete", session, 200, R"({"user":{"id":"u"}})", decoding, {}},
        AnswerCase{"SessionUserNull", session, 200, R"({"user":null})", decoding, {}},
        AnswerCase{"RefreshSeconds",
                   refresh,
                   200,
                   R"({"accessToken":"a2","refreshToken":"r2","expiresAt":1700000000,"user":{"id":"u","email":"e"}})",
                   {},
                   "2023-11-14T22:13:20Z a2"},
        AnswerCase{
            "RefreshMilliseconds",
            refresh,
            200,
            R"({"accessToken":"a2","refreshToken":"r2","expiresAt":1700000000000,"user":{"id":"u","email":"e"}})",
            {},
            "2023-11-14T22:13:20Z a2"},
        AnswerCase{"RefreshEmptyAccessToken",
                   refresh,
                   200,
                   R"({"accessToken":"","refreshToken":"r2","expiresAt":1700000000,"user":{"id":"u","email":"e"}})",
                   BackendAuthError::missingSessionData,
                   {}},
        AnswerCase{"RefreshNoExpiry",
                   refresh,
                   200,
                   R"({"accessToken":"a","refreshToken":"r","user":{"id":"u","email":"e"}})",
                   decoding,
                   {}},
        AnswerCase{
            "RefreshExpiryText",
            refresh,
            200,
            R"({"accessToken":"a","refreshToken":"r","expiresAt":"2030-01-01T00:00:00Z","user":{"id":"u","email":"e"}})",
            decoding,
            {}},
        AnswerCase{"RefreshExpiryOutOfRange",
                   refresh,
                   200,
                   R"({"accessToken":"a","refreshToken":"r","expiresAt":1e300,"user":{"id":"u","email":"e"}})",
                   decoding,
                   {}},
        AnswerCase{"RefreshTokenNull",
                   refresh,
                   200,
                   R"({"accessToken":"a","refreshToken":null,"expiresAt":1,"user":{"id":"u","email":"e"}})",
                   decoding,
                   {}},
        AnswerCase{"RefreshArray", refresh, 200, "[]", decoding, {}},
        AnswerCase{"KeyTrimmed", apiKey, 200, "{\"apiKey\":\"  sk-1 \\n\"}", {}, "sk-1"},
        AnswerCase{"KeyBlank", apiKey, 200, "{\"apiKey\":\" \\n \"}", BackendAuthError::missingAPIKey, {}},
        AnswerCase{"KeyMissing", apiKey, 200, "{}", decoding, {}},
        AnswerCase{"DeepgramKeyNull", deepgramKey, 200, R"({"apiKey":null})", decoding, {}},
        AnswerCase{"DeepgramKeyBlank", deepgramKey, 200, R"({"apiKey":"   "})", BackendAuthError::missingAPIKey, {}},
        AnswerCase{"ErrorMessageFirst", refresh, 401, R"({"error":{"message":"Expired","details":{"message":"d"}}})",
                   http, "Backend auth failed (401): Expired"},
        AnswerCase{"ErrorDetailsWhenMessageEmpty", apiKey, 500,
                   R"({"error":{"message":"","details":{"message":"Down"}}})", http, "Backend auth failed (500): Down"},
        AnswerCase{"ErrorPlainTextTrimmed", deepgramKey, 502, "  Bad gateway\n", http,
                   "Backend auth failed (502): Bad gateway"},
        AnswerCase{"ErrorEmptyBody", start, 503, "", http, "Backend auth failed (503): Unknown backend error"},
        AnswerCase{"ErrorCodeNotText", session, 400, R"({"error":{"code":7,"message":"m"}})", http,
                   R"(Backend auth failed (400): {"error":{"code":7,"message":"m"}})"},
        AnswerCase{"ErrorNotUTF8", apiKey, 404, QByteArray("\xff\xfe"), http,
                   "Backend auth failed (404): Unknown backend error"},
        AnswerCase{"ErrorWithoutMessages", refresh, 403, R"({"error":{}})", http,
                   R"(Backend auth failed (403): {"error":{}})"},
        AnswerCase{"StatusThreeHundred", apiKey, 300, R"({"apiKey":"sk"})", http,
                   R"(Backend auth failed (300): {"apiKey":"sk"})"}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(BackendAuthClientTest, TransportAndRequestFailures)
{
    // Nothing listens on the port of a backend that has gone.
    QUrl closed;
    {
        // The inner scope ends this backend before the client calls it, and its address is copied
        // out first.
        FakeBackend gone;
        closed = gone.baseURL();
    }
    BackendAuthClient unreachable(closed, s_session);
    const auto transport = testing::awaitTask(unreachable.fetchAPIKey(QStringLiteral("secret-token")));
    ASSERT_FALSE(transport.ok());
    EXPECT_TRUE(transport.error().is(GenericError::transport)) << describe(transport.error()).toStdString();
    // Error texts may be shown or logged, so the access token sent with the request must not
    // appear in them.
    EXPECT_FALSE(transport.error().description.contains(QStringLiteral("secret-token")));

    // This parses as a relative address with neither scheme nor host, so no request can be built.
    // The failure is invalidRequest and not a transport error.
    BackendAuthClient noOrigin(QUrl(QStringLiteral("not a url")), s_session);
    const auto request = testing::awaitTask(noOrigin.fetchDeepgramKey(QStringLiteral("a")));
    ASSERT_FALSE(request.ok());
    EXPECT_TRUE(request.error().is(BackendAuthError::invalidRequest));
    EXPECT_EQ(request.error().description, QStringLiteral("The request is invalid."));
}

TEST_F(BackendAuthClientTest, SessionFromGoogleTokensLivesAtLeastAMinute)
{
    struct Case {
        std::optional<double> expiresIn;
        qint64 lifetime;
    };
    // Lifetimes in seconds: 30 and -5 are raised to the minimum of 60, a missing value becomes
    // 3600, and 7200 is kept as it is.
    for (const Case& c : {Case{30.0, 60}, Case{std::nullopt, 3600}, Case{7200.0, 7200}, Case{-5.0, 60}}) {
        BackendAuthClient backend = client();
        // The client reads the clock somewhere between these two readings, so the expiry must lie
        // between both plus the lifetime. If the call takes 40 ms and the lifetime is 60, the
        // allowed window is 40 ms wide, which an expiry cut to whole seconds could miss.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const auto result = testing::awaitTask(backend.completeGoogleSignIn(
            GoogleOAuthTokens{QStringLiteral("a"), QStringLiteral("r"), c.expiresIn}, QStringLiteral("D")));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        ASSERT_TRUE(result.ok()) << describe(result.error()).toStdString();
        EXPECT_GE(result.value().expiresAt, before.addSecs(c.lifetime));
        EXPECT_LE(result.value().expiresAt, after.addSecs(c.lifetime));
    }

    // Drops the four sign-ins recorded above, so the empty log checked at the end speaks only for
    // the calls that follow.
    s_backend->reset();
    // The first set lacks the access token and the second the refresh token; either gap alone must
    // stop the sign-in.
    for (const auto& tokens :
         {GoogleOAuthTokens{{}, QStringLiteral("r"), {}}, GoogleOAuthTokens{QStringLiteral("a"), {}, {}}}) {
        BackendAuthClient backend = client();
        const auto result = testing::awaitTask(backend.completeGoogleSignIn(tokens, QStringLiteral("D")));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(BackendAuthError::missingSessionData));
    }
    EXPECT_TRUE(s_backend->requests().isEmpty()) << "nothing is sent without both tokens";
}

// Qt reports most answers that are not HTTP as transport failures; the ones it hands back
// unparsed arrive marked as such, and the client must not read them as a status.
class NotHTTPSession : public HTTPSession {
public:
    QCoro::Task<Result<HTTPResponse>> data(HTTPRequest) override
    {
        HTTPResponse response;
        response.isHTTP = false;
        response.statusCode = 200;
        // With status 200 and a valid key in the body, the isHTTP flag is the only thing that can
        // make the client refuse this answer.
        response.body = R"({"apiKey":"sk"})";
        co_return response;
    }
};

TEST(BackendAuthClientNotHTTP, AnswerThatIsNotHTTPIsInvalid)
{
    // The address is never contacted, because the stub answers every request itself. It still has
    // to be one from which the client can build a request.
    BackendAuthClient backend(QUrl(QStringLiteral("https://api.example")), std::make_shared<NotHTTPSession>());
    const auto result = testing::awaitTask(backend.fetchAPIKey(QStringLiteral("a")));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(BackendAuthError::invalidResponse));
    EXPECT_EQ(result.error().description, QStringLiteral("Received an invalid response from the backend."));
}

TEST(BackendAuthClientURL, BuildsFromOriginAndPath)
{
    // A null session is enough here, as buildURL is the only method called and it sends nothing.
    const BackendAuthClient atOrigin(QUrl(QStringLiteral("https://api.example")), nullptr);
    EXPECT_EQ(atOrigin.buildURL(QStringLiteral("/api/auth/refresh"))->toString(),
              QStringLiteral("https://api.example/api/auth/refresh"));
    // The base's own path is kept, and the join has exactly one slash whether it comes from the
    // base, as here, or from the path, as above.
    const BackendAuthClient withPath(QUrl(QStringLiteral("https://host.example/backend/")), nullptr);
    EXPECT_EQ(withPath.buildURL(QStringLiteral("api/auth/apikey"))->toString(),
              QStringLiteral("https://host.example/backend/api/auth/apikey"));
    // Without an origin the result is an empty optional, not a relative address.
    EXPECT_FALSE(BackendAuthClient(QUrl(), nullptr).buildURL(QStringLiteral("/api")).has_value());
    // The account's tokens never cross the network in plain text.
    EXPECT_FALSE(BackendAuthClient(QUrl(QStringLiteral("http://backend.example.com")), nullptr)
                     .buildURL(QStringLiteral("/api/auth/refresh"))
                     .has_value());
    // Plain HTTP is accepted for the loopback address, where the traffic stays on the machine, and
    // the port is kept.
    EXPECT_EQ(BackendAuthClient(QUrl(QStringLiteral("http://127.0.0.1:8080")), nullptr)
                  .buildURL(QStringLiteral("/api/auth/refresh"))
                  ->toString(),
              QStringLiteral("http://127.0.0.1:8080/api/auth/refresh"));
}

}  // namespace
}  // namespace vocalith
