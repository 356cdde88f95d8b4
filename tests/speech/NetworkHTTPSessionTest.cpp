/*
 * Sends requests through NetworkHTTPSession to fake server scripts on this machine and checks the
 * Result that comes back. An answer with a status is a success whatever the status, an answer
 * without one is a success marked as not HTTP, and a request that gets no usable answer is an
 * error. Most tests start a fake in some mode, build the request with postTo() and await
 * session.data() on the test's own event loop. Where the point is that a server was never asked,
 * the test looks for an empty standard error from the fake.
 */
#include "speech/NetworkHTTPSession.h"
#include "SpeechFake.h"
#include "core/SecretRedaction.h"
#include "core/ThreadHop.h"

#include <QThread>
#include <QTimer>

#include <atomic>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

using namespace vocalith;
using namespace std::chrono_literals;

namespace {

HTTPRequest postTo(const QUrl& origin, const QString& path, std::chrono::milliseconds timeout = 20s)
{
    HTTPRequest request;
    request.url = origin.resolved(QUrl(path));
    request.method = "POST";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = QByteArray("{}");
    request.timeout = timeout;
    return request;
}

}  // namespace

TEST(NetworkHTTPSession, ReturnsStatusHeadersAndBodyOfARealServer)
{
    test::SpeechFake fake(QStringLiteral("openai_fake.py"), {QStringLiteral("--edit-reply"), QStringLiteral("done")});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/v1/chat/completions"))));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_TRUE(result.value().isHTTP);
    EXPECT_EQ(result.value().statusCode, 200);
    EXPECT_TRUE(result.value().body.contains("\"done\""));
    bool sawContentType = false;
    for (const auto& [name, value] : result.value().headers) {
        // Header names are compared without regard to case, as HTTP defines them, and the value
        // only by its start, which leaves room for a charset after the type.
        sawContentType |=
            name.compare("content-type", Qt::CaseInsensitive) == 0 && value.startsWith("application/json");
    }
    EXPECT_TRUE(sawContentType);
}

// The thread contract: a caller on a worker thread's event loop is resumed on that thread.
TEST(NetworkHTTPSession, ResumesACallerOnItsOwnThread)
{
    test::SpeechFake fake(QStringLiteral("openai_fake.py"), {});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    QThread worker;
    worker.start();
    QObject* workerContext = nullptr;
    HopContext anchor;  // its hand-overs are visible to ThreadSanitizer, unlike a plain queued call
    // Moved from the thread it was created on, as Qt requires. From then on whatever is posted to
    // it runs on the worker.
    anchor.moveToThread(&worker);

    // Written on the worker and read here while it is still running, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<bool> sameThread{false};
    std::atomic<int> status{0};
    const QUrl origin = fake.url(QStringLiteral("http"));
    anchor.post([&] {
        workerContext = currentThreadContext();
        // The lambda captures nothing and takes its data as parameters. Its closure is a temporary
        // that is gone while the coroutine still waits for the reply, and captures would go with
        // it, whereas parameters live in the coroutine's frame. The references point to locals of
        // the test, which waits for the end before it returns.
        [](NetworkHTTPSession& s, QUrl url, std::atomic<bool>& same, std::atomic<int>& code,
           std::atomic<bool>& finished) -> QCoro::Task<> {
            QThread* before = QThread::currentThread();
            Result<HTTPResponse> response = co_await s.data(postTo(url, QStringLiteral("/v1/chat/completions")));
            same = QThread::currentThread() == before;
            code = response.ok() ? response.value().statusCode : -1;
            // Set last, so that a test thread that sees it also sees the other two results.
            finished = true;
        }(session, origin, sameThread, status, done);
    });
    QCoro::waitFor([&]() -> QCoro::Task<> {
        while (!done) {
            co_await QCoro::sleepFor(20ms);
        }
    }());
    // The worker has to stop before the locals it refers to, and the QThread itself, are
    // destroyed. wait() also puts the worker's write to the plain pointer workerContext before the
    // read below.
    worker.quit();
    worker.wait();
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(status, 200);
    EXPECT_NE(workerContext, nullptr);
}

// One odd answer and what the session should make of it. When transport is set an error is
// expected and the other expectations are not looked at.
struct RawCase {
    const char* mode;
    bool isHTTP;
    int status;      // when isHTTP
    bool transport;  // a transport error instead of a response
};

class NetworkHTTPSessionRaw : public ::testing::TestWithParam<RawCase> {};

TEST_P(NetworkHTTPSessionRaw, ReportsOddAnswersWithoutCrashing)
{
    const RawCase c = GetParam();
    test::SpeechFake fake(QStringLiteral("speech_raw_http.py"),
                          {QStringLiteral("--mode"), QString::fromLatin1(c.mode)});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"))));
    if (c.transport) {
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(GenericError::transport));
        // An error carries no response, so there is nothing further to compare.
        return;
    }
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value().isHTTP, c.isHTTP);
    if (c.isHTTP) {
        EXPECT_EQ(result.value().statusCode, c.status);
    }
}

// Statuses come through with their number, even an unassigned one such as 299 or a server error
// such as 503: judging them is left to the caller. Bytes that are not HTTP and a connection closed
// without an answer are transport errors.
INSTANTIATE_TEST_SUITE_P(Answers, NetworkHTTPSessionRaw,
                         ::testing::Values(RawCase{"garbage", false, 0, true}, RawCase{"status:299", true, 299, false},
                                           RawCase{"status:302", true, 302, false},
                                           RawCase{"status:404", true, 404, false},
                                           RawCase{"status:503", true, 503, false}, RawCase{"close", false, 0, true}));

// The process-wide session; it is torn down with the application object at exit.
TEST(NetworkHTTPSession, TheSharedSessionServesRequests)
{
    HTTPRequest request;
    // A data: URL carries its own content, so the shared session can be tried without a server.
    request.url = QUrl(QStringLiteral("data:text/plain,shared"));
    const Result<HTTPResponse> result = test::await(NetworkHTTPSession::shared().data(request));
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result.value().isHTTP);
}

// A URL scheme that has no HTTP status gives a response the callers reject as not HTTP.
TEST(NetworkHTTPSession, AResponseWithoutHTTPStatusIsMarkedNotHTTP)
{
    NetworkHTTPSession session;
    HTTPRequest request;
    request.url = QUrl(QStringLiteral("data:text/plain,hello"));
    const Result<HTTPResponse> result = test::await(session.data(request));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_FALSE(result.value().isHTTP);
}

TEST(NetworkHTTPSession, TimesOutOnAServerThatNeverAnswers)
{
    test::SpeechFake fake(QStringLiteral("speech_raw_http.py"), {QStringLiteral("--mode"), QStringLiteral("hang")});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    // The server accepts the request and stays silent, so the 300 ms limit is what ends the wait.
    // The default of 20 s would only make the test slow.
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"), 300ms)));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(GenericError::transport));
    EXPECT_TRUE(result.error().description.startsWith(QStringLiteral("The request timed out")))
        << result.error().description.toStdString();
}

// The limit is on silence, not on the whole: an upload that takes several times the limit over
// a slow but steady line goes through.
TEST(NetworkHTTPSession, ASlowSteadyUploadOutlastsTheIdleLimit)
{
    // Eight times the kernel's largest send buffer (4 MiB here), so the sender really waits on
    // the reader; the last buffer's worth drains unseen, well within the limit.
    constexpr int size = 32 * 1024 * 1024;
    constexpr int rate = 4 * 1024 * 1024;  // bytes a second: about eight seconds in all
    // 32 MiB at 4 MiB a second takes about 8 s, more than three times the 2.5 s limit set below. A
    // limit on the whole transfer would cut it off.
    test::SpeechFake fake(QStringLiteral("speech_raw_http.py"),
                          {QStringLiteral("--mode"), QStringLiteral("slowread:%1").arg(rate)});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    HTTPRequest request = postTo(fake.url(QStringLiteral("http")), QStringLiteral("/upload"), 2500ms);
    request.body = QByteArray(size, 'a');
    const Result<HTTPResponse> result = test::await(session.data(request));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value().statusCode, 200);
    // The server reports how many bytes it read, so this shows that the whole upload arrived and
    // not just that an answer came.
    EXPECT_EQ(result.value().body, QByteArray("{\"received\": ") + QByteArray::number(size) + "}");
}

// A server that sends its head and then a byte a second is as stuck as a silent one.
TEST(NetworkHTTPSession, AServerThatDripsIsGivenUpOn)
{
    test::SpeechFake fake(QStringLiteral("speech_raw_http.py"), {QStringLiteral("--mode"), QStringLiteral("drip")});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    // A byte arrives every second, well inside the 2.5 s limit. A timer that any byte restarted
    // would never expire, so such a trickle must not count as progress.
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"), 2500ms)));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().description.startsWith(QStringLiteral("The request timed out")))
        << result.error().description.toStdString();
}

// A 5 MB error page is read up to the bound and no further; a success body is read whole.
TEST(NetworkHTTPSession, AnErrorBodyIsReadUpToItsBound)
{
    for (const int status : {401, 429, 500, 503}) {
        SCOPED_TRACE(status);
        // The fake offers 5,000,000 bytes after the given status. Reaching the bound is not an
        // error: the result is still a response with its status, and the body is cut to exactly
        // errorBodyLimit bytes.
        test::SpeechFake fake(QStringLiteral("speech_raw_http.py"),
                              {QStringLiteral("--mode"), QStringLiteral("error:%1:5000000").arg(status)});
        ASSERT_TRUE(fake.started());
        NetworkHTTPSession session;
        const Result<HTTPResponse> result =
            test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"))));
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        EXPECT_EQ(result.value().statusCode, status);
        EXPECT_EQ(result.value().body.size(), errorBodyLimit);
        // The part that is kept is the beginning, where the server's message stands.
        EXPECT_TRUE(result.value().body.startsWith("Invalid key: "));
    }
}

// A redirect to another origin would carry the key there: refused, and that server never asked.
// One to the same origin is followed with the request as it was.
TEST(NetworkHTTPSession, RedirectsStayOnTheirOrigin)
{
    // The target of the redirects that must be refused. It has to be a running server, so that its
    // silence shows that it was not asked rather than that it could not answer.
    test::SpeechFake elsewhere(QStringLiteral("speech_raw_http.py"),
                               {QStringLiteral("--mode"), QStringLiteral("redirect:/unused")});
    ASSERT_TRUE(elsewhere.started());
    struct Case {
        const char* name;
        QString target;
        bool followed;
    };
    const QString other = elsewhere.url(QStringLiteral("http")).toString() + QStringLiteral("/steal");
    const Case cases[] = {
        {"another port", other, false},
        {"another host", QString(other).replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")), false},
        {"same origin", QStringLiteral("/again"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SpeechFake fake(QStringLiteral("speech_raw_http.py"),
                              {QStringLiteral("--mode"), QStringLiteral("redirect:") + c.target});
        ASSERT_TRUE(fake.started());
        NetworkHTTPSession session;
        HTTPRequest request = postTo(fake.url(QStringLiteral("http")), QStringLiteral("/v1/x"));
        request.headers.append(qMakePair(QByteArray("Authorization"), QByteArray("Bearer sk-redirect-secret")));
        const Result<HTTPResponse> result = test::await(session.data(request));
        if (c.followed) {
            ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
            EXPECT_EQ(result.value().statusCode, 200);
            // The fake returns the authorization header it received on the second request, so the
            // body shows that the header survived the redirect.
            EXPECT_EQ(result.value().body, QByteArray(R"({"authorization": "Bearer sk-redirect-secret"})"));
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().description.contains(QStringLiteral("redirected")))
                << result.error().description.toStdString();
        }
    }
    EXPECT_EQ(elsewhere.standardError(), QString()) << "the other origin was never asked";
}

// A CR or LF in a header value would let a token write headers of its own: nothing is sent.
TEST(NetworkHTTPSession, AHeaderWithAControlCharacterIsNeverSent)
{
    test::SpeechFake fake(QStringLiteral("speech_raw_http.py"),
                          {QStringLiteral("--mode"), QStringLiteral("status:200")});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    // A line break with and without CR, and a NUL. The last value needs its length of 10 spelled
    // out: the constructor would otherwise stop at the NUL and leave a harmless "Bearer a".
    for (const QByteArray& value :
         {QByteArray("Bearer a\r\nX-Injected: 1"), QByteArray("Bearer a\nb"), QByteArray("Bearer a\0b", 10)}) {
        HTTPRequest request = postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"));
        request.headers.append(qMakePair(QByteArray("Authorization"), value));
        const Result<HTTPResponse> result = test::await(session.data(request));
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(GenericError::transport));
    }
    EXPECT_EQ(fake.standardError(), QString()) << "nothing reached the server";
}

TEST(NetworkHTTPSession, CancelAllAbortsTheRequestInFlight)
{
    test::SpeechFake fake(QStringLiteral("speech_raw_http.py"), {QStringLiteral("--mode"), QStringLiteral("hang")});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    // Fires from the event loop that await() runs, so the request is already under way. The server
    // never answers and the timeout is 20 s, so only the cancellation can end the wait this early.
    QTimer::singleShot(200ms, [&session] { session.cancelAll(); });
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"))));
    ASSERT_FALSE(result.ok());
    // The text differs from that of a timeout, so a caller can tell the two apart.
    EXPECT_EQ(result.error().description, QStringLiteral("The request was cancelled."));
}

TEST(NetworkHTTPSession, ReadsAFiftyMegabyteBody)
{
    // 52,428,800 bytes, far more than the error pages above are allowed. The size check at the end
    // shows that a body with status 200 is not cut at that bound.
    constexpr int size = 50 * 1024 * 1024;
    test::SpeechFake fake(QStringLiteral("speech_raw_http.py"),
                          {QStringLiteral("--mode"), QStringLiteral("big:%1").arg(size)});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"), 120s)));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value().statusCode, 200);
    EXPECT_EQ(result.value().body.size(), size);
}

TEST(NetworkHTTPSession, RefusedConnectionIsATransportError)
{
    // Bind a port, then free it, so that nothing listens there.
    int port = 0;
    {
        // The fake lives only in this block. The port number is kept, while the listener goes away
        // with the object.
        test::SpeechFake fake(QStringLiteral("speech_raw_http.py"),
                              {QStringLiteral("--mode"), QStringLiteral("close")});
        ASSERT_TRUE(fake.started());
        port = fake.port();
    }
    NetworkHTTPSession session;
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), QStringLiteral("/x"))));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(GenericError::transport));
}
