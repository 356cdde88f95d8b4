/*
 * Checks the client that uploads an audio clip as a multipart form and returns the transcript.
 * Many tests use a RecordingHTTPSession, which keeps the request and returns a canned answer; the
 * others start a Python fake, go through NetworkHTTPSession and in several cases read back what
 * the fake recorded as numbered JSON files. The fixture writes one small clip for the tests to
 * upload. Together they pin an order the client must keep: the key is checked before the file is
 * read, the file before anything is sent, and the status before the body is decoded.
 */
#include "speech/OpenAITranscriptionClient.h"
#include "RecordingHTTPSession.h"
#include "SpeechFake.h"
#include "account/DeepgramKeyStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "speech/NetworkHTTPSession.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace vocalith;
using test::RecordingHTTPSession;

namespace {

// The key is captured by value, so a client built from this config keeps the same key for good;
// ReadsTheKeyAgainForEveryRequest replaces both callbacks to change that. Model and language come
// out again as form fields in the expected bodies.
AppConfig configWithKey(QString key)
{
    AppConfig config;
    config.keyProvider = [key] { return key; };
    config.keyForOrigin = [key](const QUrl&) { return key; };
    config.model = QStringLiteral("gpt-4o-mini-transcribe");
    config.language = QStringLiteral("en");
    return config;
}

class TranscriptionFixture : public ::testing::Test {
protected:
    // The file is closed, and its buffer flushed, when the local QFile goes out of scope, so the
    // whole clip is on disk before the test body starts. The space in the name must come through
    // unchanged in the form's filename.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        audioPath = dir.filePath(QStringLiteral("clip 1.m4a"));
        QFile file(audioPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(audio);
    }

    QTemporaryDir dir;
    QString audioPath;
    // The explicit length is needed because the data starts with a zero byte, which would
    // otherwise end the string at once. The line break followed by "--Boundary-" resembles a form
    // delimiter, so the clip shows that the body is built from raw bytes and not treated as text.
    const QByteArray audio = QByteArray("\x00\x01\r\n--Boundary-not-really\xff", 23);
};

}  // namespace

// makeRequest() reads the clip and builds the whole request without sending it, so the body can be
// compared as it stands.
TEST_F(TranscriptionFixture, BuildsTheMultipartRequestByteForByte)
{
    RecordingHTTPSession session;
    OpenAITranscriptionClient client(configWithKey(QStringLiteral("  sk-test \n")), session,
                                     QUrl(QStringLiteral("https://api.example.test")));
    const Result<HTTPRequest> built = client.makeRequest(audioPath);
    ASSERT_TRUE(built.ok());
    const HTTPRequest& request = built.value();
    EXPECT_EQ(request.url.toString(), QStringLiteral("https://api.example.test/v1/audio/transcriptions"));
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");

    const QByteArray contentType = request.header("Content-Type");
    // The boundary differs from request to request, so it cannot be written into the expected
    // body. The pattern fixes its form, "Boundary-" and an upper-case UUID, and captures it for
    // use below.
    const QRegularExpression form(QStringLiteral(
        "^multipart/form-data; boundary=(Boundary-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})$"));
    const auto match = form.match(QString::fromLatin1(contentType));
    ASSERT_TRUE(match.hasMatch()) << contentType.toStdString();
    const QByteArray b = match.captured(1).toLatin1();

    // The order of the parts is part of the check: model, language, response_format, temperature,
    // then the file. Each delimiter is "--" plus the boundary, a blank line parts headers from
    // value, and the last delimiter has a further "--" to close the form.
    const QByteArray expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\ngpt-4o-mini-transcribe\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\njson\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"temperature\"\r\n\r\n0\r\n" + "--" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"clip 1.m4a\"\r\n" +
        "Content-Type: audio/m4a\r\n\r\n" + audio + "\r\n--" + b + "--\r\n";
    ASSERT_TRUE(request.body.has_value());
    EXPECT_EQ(*request.body, expected);

    // The same client and file again: a boundary kept in the client or derived from the clip would
    // repeat here.
    const Result<HTTPRequest> second = client.makeRequest(audioPath);
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second.value().header("Content-Type"), contentType);
}

TEST_F(TranscriptionFixture, ReadsTheKeyAgainForEveryRequest)
{
    QString key = QStringLiteral("first");
    AppConfig config = configWithKey({});
    // These callbacks capture by reference, so changing key below changes what the client sees.
    // The variable is declared before the client and therefore outlives it, which the references
    // need.
    config.keyProvider = [&key] { return key; };
    config.keyForOrigin = [&key](const QUrl&) { return key; };
    RecordingHTTPSession session;
    OpenAITranscriptionClient client(config, session);
    EXPECT_EQ(client.makeRequest(audioPath).value().header("Authorization"), "Bearer first");
    key = QStringLiteral("second");
    EXPECT_EQ(client.makeRequest(audioPath).value().header("Authorization"), "Bearer second");
}

// The key is blank and the file is missing as well. Getting invalidAPIKey and not a file error is
// what shows that the key is checked first.
TEST_F(TranscriptionFixture, ABlankKeyFailsBeforeAnythingIsReadOrSent)
{
    RecordingHTTPSession session(RecordingHTTPSession::reply(200, R"({"text":"hi"})"));
    OpenAITranscriptionClient client(configWithKey(QStringLiteral(" \n ")), session);
    const Result<QString> result = test::await(client.transcribe(dir.filePath(QStringLiteral("missing.m4a"))));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(OpenAITranscriptionError::invalidAPIKey));
    EXPECT_EQ(result.error().description, QStringLiteral("OPENAI_API_KEY is not configured."));
    EXPECT_TRUE(session.requests.isEmpty());
}

// The key stores as the application fills them, and the origin the request goes to: the
// account's key reaches only OpenAI itself, plain http only this computer.
TEST_F(TranscriptionFixture, TheRequestCarriesTheKeyTheOriginMayHave)
{
    const QString account = QStringLiteral("sk-account-key");
    const QString own = QStringLiteral("sk-own-key");
    const struct {
        const char* origin;
        bool withOwnKey;
        QByteArray authorization;  // "" for none
        bool refused = false;
    } cases[] = {
        {"https://api.openai.com", true, "Bearer " + account.toUtf8()},
        {"https://api.openai.com", false, "Bearer " + account.toUtf8()},
        {"http://127.0.0.1:8000", true, "Bearer " + own.toUtf8()},
        {"http://127.0.0.1:8000", false, ""},
        {"https://transcribe.example.com", true, "Bearer " + own.toUtf8()},
        {"https://transcribe.example.com", false, ""},
        {"http://transcribe.example.com:8000", true, "", true},
        {"http://transcribe.example.com:8000", false, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.origin) + (c.withOwnKey ? " with own key" : " account only"));
        InMemoryAPIKeyProvider keys;
        DeepgramKeyStore deepgramKeys;
        keys.setKey(account);
        // An empty string stands for having no own key; the account key set above is there in
        // every row.
        keys.setKey(InMemoryKeyStore::Source::keyring, c.withOwnKey ? own : QString());
        AppConfig config = AppConfig::load(keys, TranscriptionProvider::openAI, deepgramKeys);
        // The client below is built without an origin argument, so it takes this one from the
        // config. It has to be set before the client is built.
        config.openAIOrigin = QUrl(QString::fromLatin1(c.origin));
        RecordingHTTPSession session(RecordingHTTPSession::reply(200, R"({"text":"hi"})"));
        OpenAITranscriptionClient client(config, session);
        const Result<QString> result = test::await(client.transcribe(audioPath));
        // A refused origin must leave the session without any request, so there are no headers to
        // look at and the row ends here.
        if (c.refused) {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().is(OpenAITranscriptionError::refusedOrigin));
            EXPECT_TRUE(result.error().description.contains(QStringLiteral("is plain http://")));
            EXPECT_TRUE(session.requests.isEmpty());
            continue;
        }
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        ASSERT_EQ(session.requests.size(), 1);
        EXPECT_EQ(session.requests[0].header("Authorization"), c.authorization);
        const auto& headers = session.requests[0].headers;
        // header() gives an empty value for a header that is not there, so the comparison above
        // cannot tell a missing header from an empty one. Counting the names settles it: none
        // without a key, exactly one with a key. Header names ignore case, hence the insensitive
        // compare.
        EXPECT_EQ(
            std::count_if(headers.begin(), headers.end(),
                          [](const auto& h) { return h.first.compare("Authorization", Qt::CaseInsensitive) == 0; }),
            c.authorization.isEmpty() ? 0 : 1);
    }
}

// The key is valid here, so the client gets as far as opening the file and stops there.
TEST_F(TranscriptionFixture, AMissingFileIsAFileErrorAndNothingIsSent)
{
    RecordingHTTPSession session;
    OpenAITranscriptionClient client(configWithKey(QStringLiteral("sk")), session);
    const Result<QString> result = test::await(client.transcribe(dir.filePath(QStringLiteral("missing.m4a"))));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(GenericError::file));
    EXPECT_TRUE(session.requests.isEmpty());
}

// One row of the answer table. If transcript is set, the call must succeed with it and description
// is not looked at; otherwise the call must fail with exactly that description.
struct AnswerCase {
    const char* name;
    Result<HTTPResponse> answer;
    std::optional<QString> transcript;  // success
    QString description;                // failure
};

TEST_F(TranscriptionFixture, TurnsEachAnswerIntoItsResult)
{
    HTTPResponse notHTTP;
    notHTTP.isHTTP = false;
    // Statuses outside 2xx fail with code and body, 101 and 302 included. An empty body leaves
    // nothing after the colon, as for the 500, while 0xFF 0xFE is not valid UTF-8 and becomes
    // "Unknown server error". 204 counts as success, so its empty body gets as far as decoding and
    // fails there. A text of only spaces decodes well but is empty once trimmed, which has an
    // error of its own.
    const AnswerCase cases[] = {
        {"trimmed text",
         RecordingHTTPSession::reply(200, "{\"text\":\"  hello there\\n\",\"x\":1}"),
         QStringLiteral("hello there"),
         {}},
        {"not HTTP", notHTTP, {}, QStringLiteral("Received an invalid response from OpenAI.")},
        {"401 with JSON",
         RecordingHTTPSession::reply(401, R"({"error":{"message":"bad key"}})"),
         {},
         QStringLiteral(R"(OpenAI transcription failed (401): {"error":{"message":"bad key"}})")},
        {"500 empty", RecordingHTTPSession::reply(500, {}), {}, QStringLiteral("OpenAI transcription failed (500): ")},
        {"101",
         RecordingHTTPSession::reply(101, "switch"),
         {},
         QStringLiteral("OpenAI transcription failed (101): switch")},
        {"302", RecordingHTTPSession::reply(302, {}), {}, QStringLiteral("OpenAI transcription failed (302): ")},
        {"not UTF-8",
         RecordingHTTPSession::reply(502, "\xff\xfe"),
         {},
         QStringLiteral("OpenAI transcription failed (502): Unknown server error")},
        {"only spaces",
         RecordingHTTPSession::reply(200, R"({"text":"   "})"),
         {},
         QStringLiteral("OpenAI returned an empty transcript.")},
        {"empty object",
         RecordingHTTPSession::reply(200, "{}"),
         {},
         QStringLiteral("Failed to decode OpenAI transcription response.")},
        {"text not a string",
         RecordingHTTPSession::reply(200, R"({"text":5})"),
         {},
         QStringLiteral("Failed to decode OpenAI transcription response.")},
        {"array",
         RecordingHTTPSession::reply(200, R"([{"text":"a"}])"),
         {},
         QStringLiteral("Failed to decode OpenAI transcription response.")},
        {"204 empty",
         RecordingHTTPSession::reply(204, {}),
         {},
         QStringLiteral("Failed to decode OpenAI transcription response.")},
        {"200 not UTF-8",
         RecordingHTTPSession::reply(200, "{\"text\":\"a\xff\"}"),
         {},
         QStringLiteral("Failed to decode OpenAI transcription response.")},
        {"transport",
         Error::make(GenericError::transport, QStringLiteral("The request timed out.")),
         {},
         QStringLiteral("The request timed out.")},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHTTPSession session(c.answer);
        OpenAITranscriptionClient client(configWithKey(QStringLiteral("sk")), session);
        const Result<QString> result = test::await(client.transcribe(audioPath));
        // Holds for each row, failures included: the client does not retry by itself, not even
        // after a transport error or a 500.
        EXPECT_EQ(session.requests.size(), 1);
        if (c.transcript) {
            ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
            EXPECT_EQ(result.value(), *c.transcript);
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().description, c.description);
        }
    }
}

// The server's words quote the key back. The client must search for the trimmed key: with its
// outer spaces, " sk-secret-123 " would not match the body, where a full stop follows the key. The
// redacted text keeps that full stop.
TEST_F(TranscriptionFixture, AnHTTPErrorCarriesStatusAndBodyAndNeverTheKey)
{
    RecordingHTTPSession session(RecordingHTTPSession::reply(401, "Incorrect API key provided: sk-secret-123."));
    OpenAITranscriptionClient client(configWithKey(QStringLiteral(" sk-secret-123 ")), session);
    const Result<QString> result = test::await(client.transcribe(audioPath));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(OpenAITranscriptionError::httpError));
    EXPECT_EQ(result.error().statusCode, 401);
    EXPECT_EQ(result.error().message, QStringLiteral("Incorrect API key provided: <redacted>."));
    EXPECT_FALSE(result.error().description.contains(QStringLiteral("sk-secret-123")));
}

// Over a real socket: the fake sees the form, and its answer comes back.
TEST_F(TranscriptionFixture, TranscribesThroughTheLocalService)
{
    QTemporaryDir record;
    test::SpeechFake fake(QStringLiteral("openai_fake.py"),
                          {QStringLiteral("--transcript"), QStringLiteral(" hi there "), QStringLiteral("--key"),
                           QStringLiteral("sk-local"), QStringLiteral("--record"), record.path()});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    OpenAITranscriptionClient client(configWithKey(QStringLiteral("sk-local")), session,
                                     fake.url(QStringLiteral("http")));
    const Result<QString> result = test::await(client.transcribe(audioPath));
    ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
    EXPECT_EQ(result.value(), QStringLiteral("hi there"));

    // The fake numbers its records from 1, so this is the first request. The body is stored with
    // one character per byte, and toLatin1() turns it back into the bytes that were sent, the zero
    // byte included.
    QFile recorded(record.filePath(QStringLiteral("1.json")));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const QJsonObject entry = QJsonDocument::fromJson(recorded.readAll()).object();
    EXPECT_EQ(entry.value(QLatin1String("path")).toString(), QStringLiteral("/v1/audio/transcriptions"));
    EXPECT_TRUE(entry.value(QLatin1String("body")).toString().toLatin1().contains(audio));

    // Same session and same fake, but not the key it was started with. The 401 shows that the fake
    // does check the key, so the success above means the right one was sent.
    OpenAITranscriptionClient wrongKey(configWithKey(QStringLiteral("sk-other")), session,
                                       fake.url(QStringLiteral("http")));
    const Result<QString> refused = test::await(wrongKey.transcribe(audioPath));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().statusCode, 401);
}

// The connection is opened at the key press (prepare), while the person speaks, and each upload
// has a connection of its own: on a reused one the server's delayed acknowledgement holds the
// upload's last segment back for tens of milliseconds.
TEST_F(TranscriptionFixture, ConnectsAheadAndUploadsOnAFreshConnectionEachTime)
{
    // This listener answers nothing. It is there to show that prepare() alone opens a connection,
    // with no transcribe() call to cause it.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    NetworkHTTPSession session;
    OpenAITranscriptionClient ahead(configWithKey(QStringLiteral("sk")), session,
                                    QUrl(QStringLiteral("http://127.0.0.1:%1").arg(listener.serverPort())));
    ahead.prepare();
    EXPECT_TRUE(listener.waitForNewConnection(20000));

    QTemporaryDir record;
    test::SpeechFake fake(QStringLiteral("openai_fake.py"), {QStringLiteral("--record"), record.path()});
    ASSERT_TRUE(fake.started());
    OpenAITranscriptionClient client(configWithKey(QStringLiteral("sk")), session, fake.url(QStringLiteral("http")));
    // A connection kept open would show the same client port again, and the set would drop the
    // duplicate. Three uploads must therefore leave three entries.
    QSet<int> ports;
    for (int i = 1; i <= 3; ++i) {
        client.prepare();
        ASSERT_TRUE(test::await(client.transcribe(audioPath)).ok());
        QFile recorded(record.filePath(QStringLiteral("%1.json").arg(i)));
        ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
        // peer is an array with the client's port at index 1.
        ports << QJsonDocument::fromJson(recorded.readAll())
                     .object()
                     .value(QLatin1String("peer"))
                     .toArray()
                     .at(1)
                     .toInt();
    }
    EXPECT_EQ(ports.size(), 3);
    EXPECT_GT(client.requestSentTime(), 0);
}

// The exact bytes the local service receives, with and without a vocabulary and language: with
// none, the body is the one every release has sent; a vocabulary adds one "prompt" field after
// the others.
TEST_F(TranscriptionFixture, SendsTheVocabularyAsAPromptFieldOnlyWhenThereIsOne)
{
    QTemporaryDir record;
    test::SpeechFake fake(QStringLiteral("openai_fake.py"), {QStringLiteral("--record"), record.path()});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    // Builds one plain form part: delimiter, disposition header, blank line, value and closing
    // line break. The file part has a filename and a type too, so it is written out separately
    // below.
    const auto field = [](const QByteArray& b, const char* name, const QByteArray& value) {
        return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    };
    // Terms are joined with a comma and a space, and accents go out as UTF-8: "ë" is the two bytes
    // 0xC3 0xAB. The last literal is split after \xb1 because the following "a" is a hex digit and
    // would be read as part of the escape.
    const struct {
        const char* name;
        QString language;
        QStringList vocabulary;
        QByteArray prompt;  // empty: no prompt field
    } cases[] = {
        {"none", QStringLiteral("en"), {}, {}},
        {"one term", QStringLiteral("en"), {QStringLiteral("Vocalith")}, "Vocalith"},
        {"terms with commas and accents",
         QStringLiteral("de"),
         {QStringLiteral("Zoë Saldaña"), QStringLiteral("Kubernetes"), QStringLiteral("C++")},
         "Zo\xc3\xab Salda\xc3\xb1"
         "a, Kubernetes, C++"},
    };
    // One fake serves all rows, so its record numbers run on from row to row. The pre-increment
    // makes the first row read 1.json.
    int count = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppConfig config = configWithKey(QStringLiteral("sk-local"));
        config.language = c.language;
        config.vocabulary = c.vocabulary;
        OpenAITranscriptionClient client(config, session, fake.url(QStringLiteral("http")));
        const Result<QString> result = test::await(client.transcribe(audioPath));
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();

        QFile recorded(record.filePath(QStringLiteral("%1.json").arg(++count)));
        ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
        const QJsonObject entry = QJsonDocument::fromJson(recorded.readAll()).object();
        QByteArray contentType;
        // Headers are recorded as pairs of name and value. The name's case may change on the way,
        // so it is compared without regard to case.
        for (const QJsonValue& header : entry.value(QLatin1String("headers")).toArray()) {
            if (header.toArray().at(0).toString().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0) {
                contentType = header.toArray().at(1).toString().toLatin1();
            }
        }
        // "boundary=" has 9 characters, and the boundary is the last thing in the header, so the
        // rest of the value is the boundary.
        const QByteArray b = contentType.mid(contentType.indexOf("boundary=") + 9);
        QByteArray expected = field(b, "model", "gpt-4o-mini-transcribe") + field(b, "language", c.language.toUtf8()) +
                              field(b, "response_format", "json") + field(b, "temperature", "0");
        // The prompt comes after temperature and before the file. Without a vocabulary there must
        // be no such part at all, not one with an empty value.
        if (!c.prompt.isEmpty()) {
            expected += field(b, "prompt", c.prompt);
        }
        expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"clip 1.m4a\"\r\n" +
                    "Content-Type: audio/m4a\r\n\r\n" + audio + "\r\n--" + b + "--\r\n";
        EXPECT_EQ(entry.value(QLatin1String("body")).toString().toLatin1(), expected);
    }
}

// A server that does not know the model says so; its words reach the user.
TEST_F(TranscriptionFixture, AnUnknownModelIsReportedAsTheServerSaysIt)
{
    // The fake is told of one model, whisper-1, so the whisper-large set below is unknown to it.
    test::SpeechFake fake(QStringLiteral("openai_fake.py"), {QStringLiteral("--models"), QStringLiteral("whisper-1")});
    ASSERT_TRUE(fake.started());
    NetworkHTTPSession session;
    AppConfig config = configWithKey(QStringLiteral("sk"));
    config.model = QStringLiteral("whisper-large");
    OpenAITranscriptionClient client(config, session, fake.url(QStringLiteral("http")));
    const Result<QString> result = test::await(client.transcribe(audioPath));
    ASSERT_FALSE(result.ok());
    // The 404 comes from the service, which shows that the client passes the configured name on
    // without checking it against a list.
    EXPECT_EQ(result.error().statusCode, 404);
    EXPECT_TRUE(result.error().description.contains(QStringLiteral("The model `whisper-large` does not exist")))
        << result.error().description.toStdString();
}
