#include "speech/NetworkHTTPSession.h"
#include "SpeechFake.h"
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
    anchor.moveToThread(&worker);

    std::atomic<bool> done{false};
    std::atomic<bool> sameThread{false};
    std::atomic<int> status{0};
    const QUrl origin = fake.url(QStringLiteral("http"));
    anchor.post([&] {
        workerContext = currentThreadContext();
        [](NetworkHTTPSession& s, QUrl url, std::atomic<bool>& same, std::atomic<int>& code,
           std::atomic<bool>& finished) -> QCoro::Task<> {
            QThread* before = QThread::currentThread();
            Result<HTTPResponse> response = co_await s.data(postTo(url, QStringLiteral("/v1/chat/completions")));
            same = QThread::currentThread() == before;
            code = response.ok() ? response.value().statusCode : -1;
            finished = true;
        }(session, origin, sameThread, status, done);
    });
    QCoro::waitFor([&]() -> QCoro::Task<> {
        while (!done) {
            co_await QCoro::sleepFor(20ms);
        }
    }());
    worker.quit();
    worker.wait();
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(status, 200);
    EXPECT_NE(workerContext, nullptr);
}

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
        return;
    }
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value().isHTTP, c.isHTTP);
    if (c.isHTTP) {
        EXPECT_EQ(result.value().statusCode, c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, NetworkHTTPSessionRaw,
                         ::testing::Values(RawCase{"garbage", false, 0, true}, RawCase{"status:199", true, 199, false},
                                           RawCase{"status:302", true, 302, false},
                                           RawCase{"status:404", true, 404, false},
                                           RawCase{"status:503", true, 503, false}, RawCase{"close", false, 0, true}));

// The process-wide session; it is torn down with the application object at exit.
TEST(NetworkHTTPSession, TheSharedSessionServesRequests)
{
    HTTPRequest request;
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
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"), 300ms)));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(GenericError::transport));
    EXPECT_EQ(result.error().description, QStringLiteral("The request timed out."));
}

TEST(NetworkHTTPSession, CancelAllAbortsTheRequestInFlight)
{
    test::SpeechFake fake(QStringLiteral("speech_raw_http.py"), {QStringLiteral("--mode"), QStringLiteral("hang")});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    QTimer::singleShot(200ms, [&session] { session.cancelAll(); });
    const Result<HTTPResponse> result =
        test::await(session.data(postTo(fake.url(QStringLiteral("http")), QStringLiteral("/x"))));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description, QStringLiteral("The request was cancelled."));
}

TEST(NetworkHTTPSession, ReadsAFiftyMegabyteBody)
{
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
