/*
 * Checks the client that has a chat model rewrite selected text by spoken instructions.
 * makeRequest() is tested without sending; edit() is then awaited against a RecordingHTTPSession
 * with a canned answer, and one test goes through NetworkHTTPSession to a local fake. EditFixture
 * puts the request log in a temporary folder, so the log checks start from nothing. That log is a
 * side record: a blank key leaves it untouched, and a failure to write it must not fail the edit.
 */
#include "speech/OpenAIEditClient.h"
#include "RecordingHTTPSession.h"
#include "SpeechFake.h"
#include "speech/NetworkHTTPSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vocalith;
using test::RecordingHTTPSession;

namespace {

// Both key callbacks return the same key, so a test gets it whichever one the client asks. The
// model must not reach the request: the edit client sends gpt-5-mini, as BuildsTheChatRequest
// checks.
AppConfig configWithKey(QString key)
{
    AppConfig config;
    config.keyProvider = [key] { return key; };
    config.keyForOrigin = [key](const QUrl&) { return key; };
    config.model = QStringLiteral("whisper-not-used-here");
    config.language = QStringLiteral("en");
    return config;
}

// A file that cannot be opened reads as empty, so a missing log shows up as failed text checks in
// the caller.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// GoogleTest makes a new fixture object for each test, so the folder is new each time. Nothing
// creates state/Vocalith beforehand; the client has to make both levels before it can write the
// log.
class EditFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString logPath() const { return dir.filePath(QStringLiteral("state/Vocalith/edit-request.log")); }

    QTemporaryDir dir;
};

}  // namespace

TEST_F(EditFixture, BuildsTheChatRequest)
{
    RecordingHTTPSession session;
    const OpenAIEditClient client(configWithKey(QStringLiteral(" sk-edit\n")), session,
                                  QUrl(QStringLiteral("https://api.example.test")), logPath());
    const Result<HTTPRequest> built =
        client.makeRequest(QStringLiteral("  Hello wrld \n"), QStringLiteral("\nfix it "));
    ASSERT_TRUE(built.ok());
    const HTTPRequest& request = built.value();
    EXPECT_EQ(request.url.toString(), QStringLiteral("https://api.example.test/v1/chat/completions"));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(60000));
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-edit");
    EXPECT_EQ(request.header("Content-Type"), "application/json");

    const QJsonObject body = QJsonDocument::fromJson(*request.body).object();
    // QJsonObject::keys() comes back sorted, so this one comparison proves that these three
    // members are there and no others.
    EXPECT_EQ(body.keys(),
              (QStringList{QStringLiteral("messages"), QStringLiteral("model"), QStringLiteral("reasoning_effort")}));
    EXPECT_EQ(body.value(QLatin1String("model")).toString(), QStringLiteral("gpt-5-mini"));
    EXPECT_EQ(body.value(QLatin1String("reasoning_effort")).toString(), QStringLiteral("minimal"));
    const QJsonArray messages = body.value(QLatin1String("messages")).toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value(QLatin1String("role")).toString(), QStringLiteral("system"));
    const QString prompt = messages[0].toObject().value(QLatin1String("content")).toString();
    // Length and line count pin the prompt without repeating it: 772 UTF-16 units, and 5 line
    // feeds for 6 lines. A change of wording will usually need new numbers here.
    EXPECT_EQ(prompt.size(), 772);
    EXPECT_EQ(prompt.count(QLatin1Char('\n')), 5);
    EXPECT_TRUE(prompt.startsWith(QStringLiteral("You are a precise voice-text editor.\nThe selected text")));
    EXPECT_TRUE(prompt.contains(QStringLiteral("(for example: \"replace with S T A C K\"), infer")));
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("return only the final edited text.")));
    EXPECT_EQ(messages[1].toObject().value(QLatin1String("role")).toString(), QStringLiteral("user"));
    // Neither text is trimmed, unlike the key. The selection's own line feed and the two that
    // separate the parts add up to three.
    EXPECT_EQ(messages[1].toObject().value(QLatin1String("content")).toString(),
              QStringLiteral("Selected text:\n  Hello wrld \n\n\nSpoken edit instructions:\n\nfix it "));
}

// Two spaces trim to an empty key, and edit() stops there, before the log file is even created.
TEST_F(EditFixture, ABlankKeySendsNothingAndLeavesTheLogAlone)
{
    RecordingHTTPSession session;
    OpenAIEditClient client(configWithKey(QStringLiteral("  ")), session, QUrl(QStringLiteral("https://x.test")),
                            logPath());
    const Result<QString> result = test::await(client.edit(QStringLiteral("a"), QStringLiteral("b")));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().description, QStringLiteral("OPENAI_API_KEY is not configured."));
    EXPECT_TRUE(session.requests.isEmpty());
    EXPECT_FALSE(QFile::exists(logPath()));
}

// One row of the answer table. If edited is set, the edit must succeed with that text and
// description is ignored; otherwise it must fail with description. An empty logLine skips that log
// check.
struct EditAnswer {
    const char* name;
    Result<HTTPResponse> answer;
    std::optional<QString> edited;
    QString description;
    QString logLine;  // a system-log line that must appear
};

TEST_F(EditFixture, TurnsEachAnswerIntoItsResult)
{
    HTTPResponse notHTTP;
    notHTTP.isHTTP = false;
    const auto reply = RecordingHTTPSession::reply;
    const QString decodeFailed = QStringLiteral("Failed to decode OpenAI edit response.");
    const QString empty = QStringLiteral("OpenAI returned an empty edit.");
    // A 200 can still fail in two ways: no choices or blank content is an empty edit, while a body
    // of the wrong shape is a decode failure with a diagnostic. [1,2] is valid JSON yet counts as
    // non-json, because its top level is not an object. The 429 body reaches the user in full, but
    // its log line has a masked hash instead. In the 500 body, 0xC3 opens a two-byte UTF-8
    // sequence that 0x28 cannot continue, so a fixed text replaces it.
    const EditAnswer cases[] = {
        {"trimmed content",
         reply(200, R"({"choices":[{"message":{"content":"  Hello world\n"}}]})"),
         QStringLiteral("Hello world"),
         {},
         QStringLiteral("Edit response received editedChars=11")},
        {"no choices", reply(200, R"({"choices":[]})"), {}, empty, QStringLiteral("Edit response was empty")},
        {"only spaces", reply(200, R"({"choices":[{"message":{"content":"   "}}]})"), {}, empty, {}},
        {"null content",
         reply(200, R"({"choices":[{"message":{"content":null}}],"id":"x"})"),
         {},
         decodeFailed,
         QStringLiteral("diagnostic=keys=[choices,id] contentType=null")},
        {"array", reply(200, "[1,2]"), {}, decodeFailed, QStringLiteral("diagnostic=non-json payload (5 bytes)")},
        {"HTML",
         reply(200, "<html></html>"),
         {},
         decodeFailed,
         QStringLiteral("diagnostic=non-json payload (13 bytes)")},
        {"id and error",
         reply(200, R"({"id":"1","error":{}})"),
         {},
         decodeFailed,
         QStringLiteral("diagnostic=keys=[error,id]")},
        {"429",
         reply(429, R"({"error":"slow down"})"),
         {},
         QStringLiteral(R"(OpenAI edit request failed (429): {"error":"slow down"})"),
         QStringLiteral("Edit request failed status=429 body=<mask.hash:")},
        {"not UTF-8",
         reply(500, "\xc3\x28"),
         {},
         QStringLiteral("OpenAI edit request failed (500): Unknown server error"),
         {}},
        {"not HTTP",
         notHTTP,
         {},
         QStringLiteral("Received an invalid response from OpenAI."),
         QStringLiteral("Edit request returned non-HTTP response")},
        {"transport",
         Error::make(GenericError::transport, QStringLiteral("Connection refused")),
         {},
         QStringLiteral("Connection refused"),
         {}},
    };
    for (const EditAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture has to exist before edit() runs, or it would miss the submit line checked at
        // the end.
        test::LogCapture log;
        RecordingHTTPSession session(c.answer);
        OpenAIEditClient client(configWithKey(QStringLiteral("sk")), session, QUrl(QStringLiteral("https://x.test")),
                                logPath());
        const Result<QString> result = test::await(client.edit(QStringLiteral("Hello wrld"), QStringLiteral("fix")));
        if (c.edited) {
            ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
            EXPECT_EQ(result.value(), *c.edited);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().description, c.description);
        }
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << log.lines().join(QLatin1Char('\n')).toStdString();
        }
        // Expected for failing rows too, the transport error included. The line gives lengths, not
        // text: "Hello wrld" is 10 characters and "fix" is 3.
        EXPECT_TRUE(log.contains(QStringLiteral("Submitting edit request model=gpt-5-mini selectedChars=10 "
                                                "instructionChars=3")));
    }
}

TEST(EditDiagnostic, DescribesUndecodableBodies)
{
    // Keys sort by character code, so "B" (0x42) comes before "a" (0x61). contentType is added
    // when the first choice's message is an object with a content member; with an empty message, a
    // string message or no choices, the keys stand alone.
    const struct {
        QByteArray body;
        QString diagnostic;
    } cases[] = {
        {"", QStringLiteral("non-json payload (0 bytes)")},
        {"\"text\"", QStringLiteral("non-json payload (6 bytes)")},
        {R"({"b":1,"a":2,"B":3})", QStringLiteral("keys=[B,a,b]")},
        {R"({"choices":[{"message":{"content":7}}]})", QStringLiteral("keys=[choices] contentType=number")},
        {R"({"choices":[{"message":{}}]})", QStringLiteral("keys=[choices]")},
        {R"({"choices":[{"message":"x"}]})", QStringLiteral("keys=[choices]")},
        {R"({"choices":[]})", QStringLiteral("keys=[choices]")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenAIEditClient::decodeFailureDiagnostic(c.body), c.diagnostic) << c.body.toStdString();
    }
}

// Two edits through one client must leave two records, the second appended to the first. The key's
// text occurs nowhere else in the request, so finding it in the file or the log means it was
// written there.
TEST_F(EditFixture, AppendsOneRecordPerRequestWithoutTheKey)
{
    test::LogCapture log;
    RecordingHTTPSession session(RecordingHTTPSession::reply(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
    OpenAIEditClient client(configWithKey(QStringLiteral("sk-very-secret")), session,
                            QUrl(QStringLiteral("https://api.example.test")), logPath());
    ASSERT_TRUE(test::await(client.edit(QStringLiteral("one"), QStringLiteral("first"))).ok());
    const Result<QString> second = test::await(client.edit(QStringLiteral("two"), QStringLiteral("second")));
    ASSERT_TRUE(second.ok()) << second.error().description.toStdString();

    const QString text = QString::fromUtf8(readAll(logPath()));
    EXPECT_FALSE(text.contains(QStringLiteral("sk-very-secret")));
    EXPECT_FALSE(text.contains(QStringLiteral("Authorization")));
    // MultilineOption lets ^ match at each line start; without it only the first header could
    // match and the count would be 1. The JSON must open on the line right after the URL.
    const QRegularExpression header(QStringLiteral("^=== \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ ===\\nPOST "
                                                   "https://api.example.test/v1/chat/completions\\n\\{"),
                                    QRegularExpression::MultilineOption);
    EXPECT_EQ(text.count(header), 2) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("=== ")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("}\n")));
    EXPECT_FALSE(text.contains(QStringLiteral("\n\n===")));
    // Keys sorted, one member per line.
    const qsizetype messages = text.indexOf(QStringLiteral("\"messages\""));
    EXPECT_LT(messages, text.indexOf(QStringLiteral("\"model\"")));
    EXPECT_LT(text.indexOf(QStringLiteral("\"model\"")), text.indexOf(QStringLiteral("\"reasoning_effort\"")));
    EXPECT_LT(text.indexOf(QStringLiteral("\"content\"")), text.indexOf(QStringLiteral("\"role\"")));
    // The double backslash is needed: inside a JSON string a line feed is written as a backslash
    // and an n.
    EXPECT_TRUE(text.contains(QStringLiteral("Selected text:\\nthree")) ||
                text.contains(QStringLiteral("Selected text:\\none")));
    EXPECT_TRUE(log.contains(QStringLiteral("Persisted edit request payload bytes=")));
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("sk-very-secret")));
    }
}

// Blocking the path with a plain file fails whatever rights the test runs with, while a read-only
// folder would not stop root.
TEST_F(EditFixture, AnUnwritableLogDoesNotStopTheEdit)
{
    QFile blocker(dir.filePath(QStringLiteral("state")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    test::LogCapture log;
    RecordingHTTPSession session(RecordingHTTPSession::reply(200, R"({"choices":[{"message":{"content":"ok"}}]})"));
    OpenAIEditClient client(configWithKey(QStringLiteral("sk")), session, QUrl(QStringLiteral("https://x.test")),
                            logPath());
    const Result<QString> result = test::await(client.edit(QStringLiteral("a"), QStringLiteral("b")));
    ASSERT_TRUE(result.ok());
    // The request still goes out once; the failed write shows up as a log line and not in the
    // result.
    EXPECT_EQ(session.requests.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to persist edit request payload error=")));
}

// The variable has to be set before the call, and the path must be that folder plus
// Vocalith/edit-request.log.
TEST(EditLogPath, FollowsXDGStateHome)
{
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/tmp/vocalith-state-test");
    EXPECT_EQ(OpenAIEditClient::defaultRequestLogPath(),
              QStringLiteral("/tmp/vocalith-state-test/Vocalith/edit-request.log"));
    qputenv("XDG_STATE_HOME", saved);
}

TEST_F(EditFixture, EditsThroughTheLocalService)
{
    // The fake's reply ends in a line feed, so the check below also shows that edit() trims what
    // arrives over a real connection.
    test::SpeechFake fake(QStringLiteral("openai_fake.py"),
                          {QStringLiteral("--edit-reply"), QStringLiteral("Hello world\n"), QStringLiteral("--key"),
                           QStringLiteral("sk-local")});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    OpenAIEditClient client(configWithKey(QStringLiteral("sk-local")), session, fake.url(QStringLiteral("http")),
                            logPath());
    const Result<QString> result = test::await(client.edit(QStringLiteral("Hello wrld"), QStringLiteral("fix")));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value(), QStringLiteral("Hello world"));
    EXPECT_TRUE(QFile::exists(logPath()));
}
