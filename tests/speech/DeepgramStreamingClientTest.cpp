/*
 * Tests DeepgramStreamingClient against a fake server script over real WebSocket connections, and
 * checks the URLs it builds without connecting. In the usual path the fixture starts the fake,
 * audio() queues chunks, transcribeStream() takes them and returns a stream of events, finish()
 * ends the input and finalize() yields the transcript or an error. What the client put on the wire
 * is judged from the record file, which the fake writes and records() parses afresh on each call.
 * Client and server run at their own pace, so tests poll that file, the captured log or the event
 * stream through spinUntil before they assert.
 */
#include "speech/DeepgramStreamingClient.h"
#include "SpeechFake.h"
#include "core/ThreadHop.h"
#include "core/WorkerThread.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace vocalith;
using namespace std::chrono_literals;
using Event = StreamingTranscriptEvent;

namespace {

// Answers with one key whatever the URL, and returns it untouched, so a test decides exactly what
// the client authenticates with. Tests declare it ahead of the client, so it is destroyed after
// it.
class FixedKey : public DeepgramKeyProviding {
public:
    explicit FixedKey(QString key) : m_key(std::move(key)) {}
    QString currentDeepgramKey() const override { return m_key; }
    QString deepgramKeyFor(const QUrl&) const override { return m_key; }

private:
    QString m_key;
};

// Builds one results message with a single alternative. isFinal sets both is_final and
// speech_final, so a script made from these messages cannot tell the two flags apart. An empty
// transcript still gives a complete, well-formed message.
QString result(const QString& transcript, bool isFinal)
{
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{
                          {QStringLiteral("type"), QStringLiteral("Results")},
                          {QStringLiteral("is_final"), isFinal},
                          {QStringLiteral("speech_final"), isFinal},
                          {QStringLiteral("channel"),
                           QJsonObject{{QStringLiteral("alternatives"),
                                        QJsonArray{QJsonObject{{QStringLiteral("transcript"), transcript}}}}}},
                      })
            .toJson(QJsonDocument::Compact));
}

// Drains an event stream into a list until it ends.
QCoro::Task<> collect(AsyncStream<Event>::Pointer events, QList<Event>* out, bool* ended)
{
    // next() gives an empty optional once the stream is over, and only then is *ended set. Callers
    // start this coroutine without awaiting it, so it goes on from the event loop after the call
    // returns: out and ended must stay alive until *ended is true. The stream pointer is taken by
    // value, so the coroutine holds its own copy.
    while (std::optional<Event> event = co_await events->next()) {
        out->append(*event);
    }
    *ended = true;
}

// Polls the condition every 20 ms while the event loop keeps running, which the client's socket
// and timers need to make progress. Running out of time is not reported: the caller has to assert
// the condition afterwards. The condition is called once a turn, and some tests use that to push
// audio from inside it.
void spinUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s)
{
    QElapsedTimer clock;
    clock.start();
    // The lambda's captures live in a temporary that exists until the end of this statement.
    // waitFor blocks until the coroutine is done, so the references stay valid throughout.
    QCoro::waitFor([&]() -> QCoro::Task<> {
        while (!condition() && clock.elapsed() < limit.count()) {
            co_await QCoro::sleepFor(20ms);
        }
    }());
}

// GoogleTest builds a new fixture for each test, so the record and script files in its directory
// are not shared between tests. A test that starts several fakes in a loop does share the record
// path, and removes the file at the top of each round.
class DeepgramFixture : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths into
    // a directory that could not be created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The fake, recording into recordPath().
    std::unique_ptr<test::SpeechFake> start(QStringList args)
    {
        // args is this function's own copy, so a list kept in a table of cases is not changed by
        // the options added here.
        args << QStringLiteral("--record") << recordPath();
        return std::make_unique<test::SpeechFake>(QStringLiteral("deepgram_fake.py"), args);
    }

    QString recordPath() const { return dir.filePath(QStringLiteral("record.jsonl")); }

    // The path is the same on every call, so a second script in one test would replace the first.
    // The QFile closes when the function returns, so the content is on disk before the path
    // reaches the fake.
    QString writeScript(const QJsonArray& items)
    {
        const QString path = dir.filePath(QStringLiteral("script.json"));
        QFile file(path);
        // EXPECT rather than ASSERT, because the fatal macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(items).toJson());
        return path;
    }

    // Reads one JSON object a line, in the order the fake wrote them. A file that does not exist
    // yet gives an empty list, which tests take as "not connected yet". A line that does not parse
    // still adds an empty object, so the size counts lines and not valid events.
    QList<QJsonObject> records() const
    {
        QList<QJsonObject> out;
        QFile file(recordPath());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : file.readAll().split('\n')) {
                // Splitting after the last newline leaves an empty piece, which is not a record.
                if (!line.isEmpty()) {
                    out.append(QJsonDocument::fromJson(line).object());
                }
            }
        }
        return out;
    }

    // Tells whether the fake has recorded the end of the connection. That can come after
    // finalize() returns, so tests poll this before they look at the end of the wire.
    bool serverSawClose() const
    {
        const auto all = records();
        return std::any_of(all.begin(), all.end(), [](const QJsonObject& r) {
            return r.value(QLatin1String("event")) == QLatin1String("closed");
        });
    }

    // Shortens only the wait for the service's answer after CloseStream; the other timings keep
    // their defaults. Tests about keep-alives or the drain limit set those themselves.
    static DeepgramStreamTiming quick()
    {
        DeepgramStreamTiming timing;
        timing.closeGrace = 300ms;
        return timing;
    }

    // Queues the chunks before the client sees the stream and leaves the stream open: the test
    // calls finish() when the recording is meant to end. With 0 chunks it is an open stream with
    // nothing in it. Fill letters wrap after 26 chunks, so chunk 0 and chunk 26 are both all 'a'.
    static AsyncStream<QByteArray>::Pointer audio(int chunks, qsizetype size = 2730)
    {
        auto stream = AsyncStream<QByteArray>::create();
        for (int i = 0; i < chunks; ++i) {
            stream->push(QByteArray(size, char('a' + i % 26)));
        }
        return stream;
    }

    QTemporaryDir dir;
};

}  // namespace

// Without options the model is nova-3 and the language en. The whole string is compared, so a
// changed order fails as well as a changed value. The second check shows that the scheme is taken
// from the origin and not forced to wss.
TEST(DeepgramURL, CarriesTheNineQueryItemsInOrder)
{
    const QUrl url = DeepgramStreamingClient::makeURL(QUrl(QStringLiteral("wss://api.deepgram.com")));
    EXPECT_EQ(url.toString(),
              QStringLiteral("wss://api.deepgram.com/v1/listen?model=nova-3&language=en&encoding=linear16"
                             "&sample_rate=16000&channels=1&interim_results=true&smart_format=true"
                             "&punctuate=true&endpointing=300"));
    EXPECT_EQ(DeepgramStreamingClient::makeURL(QUrl(QStringLiteral("ws://127.0.0.1:9"))).scheme(),
              QStringLiteral("ws"));
}

// The vocabulary comes after the nine items, one item a term, encoded; the models before Nova-3
// take "keywords" instead of "keyterm".
TEST(DeepgramURL, AddsTheVocabularyAfterTheFixedItems)
{
    // The seven items that do not depend on the options. Model and language go in front of them,
    // which makes nine, and the vocabulary follows.
    const QString fixed = QStringLiteral("encoding=linear16&sample_rate=16000&channels=1&interim_results=true"
                                         "&smart_format=true&punctuate=true&endpointing=300");
    const struct {
        const char* name;
        DeepgramListenOptions options;
        QString query;
    } cases[] = {
        {"none", {}, QStringLiteral("model=nova-3&language=en&") + fixed},
        {"language",
         {QStringLiteral("nova-3"), QStringLiteral("pt-BR"), {}},
         QStringLiteral("model=nova-3&language=pt-BR&") + fixed},
        {"keyterms",
         {QStringLiteral("nova-3"),
          QStringLiteral("en"),
          {QStringLiteral("Vocalith"), QStringLiteral("C++ & Qt"), QStringLiteral("Zoë")}},
         QStringLiteral("model=nova-3&language=en&") + fixed +
             QStringLiteral("&keyterm=Vocalith&keyterm=C%2B%2B%20%26%20Qt&keyterm=Zo%C3%AB")},
        {"keywords",
         {QStringLiteral("nova-2"), QStringLiteral("en"), {QStringLiteral("Vocalith")}},
         QStringLiteral("model=nova-2&language=en&") + fixed + QStringLiteral("&keywords=Vocalith")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUrl url = DeepgramStreamingClient::makeURL(QUrl(QStringLiteral("wss://api.deepgram.com")), c.options);
        // FullyEncoded compares the query as it is sent. In "C++ & Qt" the plus signs become %2B,
        // the spaces %20 and the ampersand %26; a bare ampersand would end the term and begin a
        // new query item.
        EXPECT_EQ(url.query(QUrl::FullyEncoded), c.query);
    }
}

// Checks the same encoding at the far end: the path the fake recorded on connecting must still
// carry the escapes, so nothing between makeURL and the handshake decoded or doubled them.
TEST_F(DeepgramFixture, TheServerSeesTheKeyterms)
{
    auto fake = start({});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("dg-key"));
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), quick());
    client.setListenOptions({QStringLiteral("nova-3"), QStringLiteral("en"), {QStringLiteral("C++ & Qt")}});
    auto chunks = audio(1);
    auto events = client.transcribeStream(chunks);
    chunks->finish();
    ASSERT_TRUE(test::await(client.finalize()).ok());
    // The first record is the connection itself, and its path includes the query. The vocabulary
    // comes last there, hence the comparison with the end of the string.
    const QList<QJsonObject> wire = records();
    ASSERT_FALSE(wire.isEmpty());
    EXPECT_TRUE(wire[0].value(QLatin1String("path")).toString().endsWith(QStringLiteral("&keyterm=C%2B%2B%20%26%20Qt")))
        << wire[0].value(QLatin1String("path")).toString().toStdString();
}

TEST_F(DeepgramFixture, StreamsTheAudioClosesTheStreamAndReturnsTheTranscript)
{
    auto fake = start({QStringLiteral("--partials"), QStringLiteral("--transcript"), QStringLiteral("hello world")});
    ASSERT_TRUE(fake->started());
    // The leading space is part of the key. The authorization check below expects two spaces after
    // "Token", which shows that the client sends the key as given, without trimming it.
    const FixedKey key(QStringLiteral(" dg-key"));
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), quick());
    auto chunks = audio(3);
    auto events = client.transcribeStream(chunks);
    QList<Event> seen;
    bool ended = false;
    // Runs to its first wait and returns; the events are gathered later, while finalize() is
    // awaited.
    collect(events, &seen, &ended);
    chunks->finish();

    const Result<QString> transcript = test::await(client.finalize());
    ASSERT_TRUE(transcript.ok()) << transcript.error().description.toStdString();
    EXPECT_EQ(transcript.value(), QStringLiteral("hello world"));
    // finalize() can return before the event stream has ended here and before the fake has written
    // its closing record, so both are awaited before either is examined.
    spinUntil([&] { return ended && serverSawClose(); });
    ASSERT_TRUE(ended);  // the collector writes into this frame until the stream ends
    EXPECT_EQ(seen,
              (QList<Event>{Event::partial(QStringLiteral("hello")), Event::final_(QStringLiteral("hello world"))}));

    // Second finalize: the same text at once, nothing more on the wire.
    const Result<QString> again = test::await(client.finalize());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), QStringLiteral("hello world"));

    // Read after the second finalize(), so that anything it had sent would stand in the list as
    // well.
    const QList<QJsonObject> wire = records();
    // Six is the connection, three chunks, CloseStream and the close. The check is fatal because
    // wire[0] is used next.
    ASSERT_GE(wire.size(), 6);
    EXPECT_EQ(wire[0].value(QLatin1String("event")).toString(), QStringLiteral("connect"));
    // Only path and query are compared. The made-up host and the fake's address are both left out,
    // so the port the fake got does not matter.
    EXPECT_EQ(wire[0].value(QLatin1String("path")).toString(),
              DeepgramStreamingClient::makeURL(QUrl(QStringLiteral("ws://h")))
                  .toString(QUrl::FullyEncoded | QUrl::RemoveScheme | QUrl::RemoveAuthority));
    EXPECT_EQ(wire[0].value(QLatin1String("authorization")).toString(), QStringLiteral("Token  dg-key"));
    // Turns each record after the connection into a short string, so that order, sizes and close
    // code are compared in one list. Code 1000 is WebSocket's normal closure.
    QStringList order;
    for (const QJsonObject& r : wire.mid(1)) {
        const QString kind = r.value(QLatin1String("event")).toString();
        order << (kind == QLatin1String("binary")
                      ? QStringLiteral("binary %1").arg(r.value(QLatin1String("size")).toInt())
                  : kind == QLatin1String("text")
                      ? r.value(QLatin1String("text")).toString()
                      : QStringLiteral("closed %1").arg(r.value(QLatin1String("code")).toInt()));
    }
    EXPECT_EQ(order,
              (QStringList{QStringLiteral("binary 2730"), QStringLiteral("binary 2730"), QStringLiteral("binary 2730"),
                           QStringLiteral("{\"type\": \"CloseStream\"}"), QStringLiteral("closed 1000")}));
}

TEST_F(DeepgramFixture, TurnsResultsIntoEventsAndDropsEverythingElse)
{
    // Eleven messages, of which five become events. An empty final, a result without alternatives,
    // two other message types, broken JSON and undecodable bytes are dropped without ending the
    // stream, as the results after them still arrive. The last item shows that a binary frame
    // holding valid JSON is read like a text one.
    const QJsonArray script{
        result(QStringLiteral("hel"), false),
        result(QStringLiteral("hello wor"), false),
        result(QStringLiteral("hello world"), true),
        result(QString(), true),
        QStringLiteral(R"({"type":"Results","is_final":true,"speech_final":true,"channel":{"alternatives":[]}})"),
        QStringLiteral(R"({"type":"Metadata","request_id":"x"})"),
        QStringLiteral(
            R"({"type":"Other","is_final":true,"speech_final":true,"channel":{"alternatives":[{"transcript":"no"}]}})"),
        QStringLiteral("not json at all {"),
        QJsonObject{{QStringLiteral("binary_hex"), QStringLiteral("fffe00c3")}},
        result(QStringLiteral("how are you"), true),
        QJsonObject{{QStringLiteral("binary"), result(QStringLiteral(" again "), true)}},
    };
    // The empty transcript keeps the fake's own answer from adding words, so the final text comes
    // from the script alone.
    auto fake = start({QStringLiteral("--transcript"), QString(), QStringLiteral("--script"), writeScript(script)});
    ASSERT_TRUE(fake->started());
    test::LogCapture log;
    const FixedKey key(QStringLiteral("dg-secret-key"));
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), quick());
    auto chunks = audio(0);
    auto events = client.transcribeStream(chunks);
    QList<Event> seen;
    bool ended = false;
    collect(events, &seen, &ended);
    // The audio stays open until all five events are in, so the script is known to be read before
    // finalize() starts closing.
    spinUntil([&] { return seen.size() >= 5; });
    chunks->finish();

    const Result<QString> transcript = test::await(client.finalize());
    ASSERT_TRUE(transcript.ok());
    // Finals are joined with one space and the ends of the whole are trimmed. The event " again "
    // keeps its own spaces: its leading one adds to the joining one, which gives two before
    // "again", and its trailing one is trimmed away.
    EXPECT_EQ(transcript.value(), QStringLiteral("hello world how are you  again"));
    EXPECT_EQ(seen,
              (QList<Event>{Event::partial(QStringLiteral("hel")), Event::partial(QStringLiteral("hello wor")),
                            Event::final_(QStringLiteral("hello world")), Event::final_(QStringLiteral("how are you")),
                            Event::final_(QStringLiteral(" again "))}));
    spinUntil([&] { return ended; });  // the collector writes into this frame until the stream ends
    ASSERT_TRUE(ended);
    // The undecodable message is logged with a placeholder in place of its content, since it could
    // hold spoken words.
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to decode Deepgram response: <private>")));
    EXPECT_TRUE(log.contains(QStringLiteral("Deepgram WebSocket connection opened")));
    EXPECT_TRUE(log.contains(QStringLiteral("Sent CloseStream message")));
    for (const QString& line : log.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("dg-secret-key")));
    }
}

// One way to make the stream fail: args are extra options for the fake, and name marks the case in
// the output of a failed check.
struct FailureCase {
    const char* name;
    QStringList args;
    QString expectedTranscript;  // empty: emptyTranscript
};

// The stream fails in each of these ways; finalize comes back with what was heard, or with
// emptyTranscript, and never hangs or leaks the key.
TEST_F(DeepgramFixture, SurvivesRefusalsAndBrokenConnections)
{
    const FailureCase cases[] = {
        {"wrong key (401)", {QStringLiteral("--key"), QStringLiteral("other")}, {}},
        {"handshake refused with 500", {QStringLiteral("--reject-status"), QStringLiteral("500")}, {}},
        {"closed mid-stream", {QStringLiteral("--close-after"), QStringLiteral("2")}, {}},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one fixture, so records of the previous case would otherwise still be
        // there.
        QFile::remove(recordPath());
        auto fake = start(c.args);
        ASSERT_TRUE(fake->started());
        test::LogCapture log;
        const FixedKey key(QStringLiteral("dg-secret-key"));
        DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), quick());
        auto chunks = audio(6);
        auto events = client.transcribeStream(chunks);
        chunks->finish();
        // Waits until the client has noticed the failure, so that finalize() meets a connection
        // that is already broken and not one about to break.
        spinUntil([&] { return log.contains(QStringLiteral("WebSocket receive ended")); });
        const Result<QString> transcript = test::await(client.finalize());
        ASSERT_FALSE(transcript.ok());
        // Even a refused handshake ends in the empty-transcript error, not in connectionFailed.
        // That error is expected for an origin the client will not connect to at all, as in the
        // next test.
        EXPECT_EQ(transcript.error().description, QStringLiteral("Deepgram returned an empty transcript."));
        EXPECT_TRUE(events->isFinished());
        for (const QString& line : log.lines()) {
            EXPECT_FALSE(line.contains(QStringLiteral("dg-secret-key")));
        }
    }
}

// Plain ws:// to an address that is not this computer's plain name (one that would reach the
// server here) never connects: the stream ends at once and finalize says why.
TEST_F(DeepgramFixture, APlainOriginElsewhereIsNeverConnected)
{
    auto fake = start({});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("dg-secret-key"));
    // This is the IPv6-mapped form of the loopback address, so a connection would succeed and
    // leave a record. The empty record at the end therefore shows a refusal by the client and not
    // an address that could not be reached.
    const QUrl origin(QStringLiteral("ws://[::ffff:127.0.0.1]:%1").arg(fake->port()));
    DeepgramStreamingClient client(key, origin, quick());
    auto chunks = audio(6);
    auto events = client.transcribeStream(chunks);
    chunks->finish();
    const Result<QString> transcript = test::await(client.finalize());
    ASSERT_FALSE(transcript.ok());
    EXPECT_TRUE(transcript.error().is(DeepgramTranscriptionError::connectionFailed));
    EXPECT_TRUE(transcript.error().description.startsWith(
        QStringLiteral("Deepgram connection failed: ws://[::ffff:127.0.0.1]:%1 is plain ws://").arg(fake->port())))
        << transcript.error().description.toStdString();
    EXPECT_TRUE(events->isFinished());
    EXPECT_TRUE(records().isEmpty());
}

// Once a send fails nothing reads the audio: the rest of a long recording is not buffered.
TEST_F(DeepgramFixture, AStreamWhoseSendFailsStopsBuffering)
{
    auto fake = start({QStringLiteral("--close-after"), QStringLiteral("2")});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("k"));
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), quick());
    // Only two chunks are queued and the stream is left open, so whether more audio is accepted
    // depends on the client cancelling the stream.
    auto chunks = audio(2);
    auto events = client.transcribeStream(chunks);
    // The capture goes on pushing, as a recording does, until the stream says no.
    spinUntil([&] {
        chunks->push(QByteArray(3200, '\0'));
        return chunks->isCancelled();
    });
    ASSERT_TRUE(chunks->isCancelled());
    // A push after cancellation returns false, which is how the producer learns that it can stop.
    EXPECT_FALSE(chunks->push(QByteArray(3200, '\0')));
    EXPECT_TRUE(chunks->isDrained()) << "what was buffered is let go";
    chunks->finish();
    EXPECT_FALSE(test::await(client.finalize()).ok());
}

// The counterpart of the failures above: the connection breaks here too, but a final result came
// first, so finalize() succeeds with it. The error is for a stream in which nothing was heard.
TEST_F(DeepgramFixture, KeepsWhatWasHeardBeforeTheServerClosed)
{
    auto fake = start({QStringLiteral("--close-after"), QStringLiteral("1"), QStringLiteral("--script"),
                       writeScript({result(QStringLiteral("early words"), true)})});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("k"));
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), quick());
    test::LogCapture log;
    auto chunks = audio(4);
    auto events = client.transcribeStream(chunks);
    chunks->finish();
    // Once this line is logged the receiving side is over, and the text finalize() returns can
    // only be what had arrived by then.
    spinUntil([&] { return log.contains(QStringLiteral("WebSocket receive ended")); });
    const Result<QString> transcript = test::await(client.finalize());
    ASSERT_TRUE(transcript.ok());
    EXPECT_EQ(transcript.value(), QStringLiteral("early words"));
}

// A reader can leave in two ways, by cancelling the stream or by letting go of its pointer. Either
// has to close the connection and release the audio without a call to finalize().
TEST_F(DeepgramFixture, AConsumerThatStopsReadingClosesTheConnection)
{
    for (const bool dropInsteadOfCancel : {false, true}) {
        SCOPED_TRACE(dropInsteadOfCancel ? "dropped" : "cancelled");
        QFile::remove(recordPath());
        auto fake = start({});
        ASSERT_TRUE(fake->started());
        const FixedKey key(QStringLiteral("k"));
        DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), quick());
        auto chunks = audio(1);
        auto events = client.transcribeStream(chunks);
        spinUntil([&] { return records().size() >= 2; });  // connected and one chunk through
        if (dropInsteadOfCancel) {
            // Nothing is called on the stream here. The client has to notice by itself that its
            // reader is gone.
            events.reset();
        } else {
            events->cancel();
        }
        spinUntil([&] { return serverSawClose(); });
        ASSERT_TRUE(serverSawClose());
        // The code must be that of a normal closure, not of a connection that merely broke. last()
        // needs a list that is not empty, which the assertion before it ensures.
        EXPECT_EQ(records().last().value(QLatin1String("code")).toInt(), 1000);
        // The audio stream is let go of as well: its producer learns nobody reads it.
        EXPECT_FALSE(chunks->push(QByteArray("late")));
    }
}

TEST_F(DeepgramFixture, SendsKeepAlivesWhileTheStreamIsOpen)
{
    auto fake = start({});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("k"));
    DeepgramStreamTiming timing = quick();
    // Short enough for three keep-alives to arrive well inside the 20 seconds spinUntil allows.
    timing.keepAliveInterval = 100ms;
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), timing);
    auto chunks = audio(0);
    auto events = client.transcribeStream(chunks);
    const auto keepAlives = [&] {
        const auto all = records();
        return std::count_if(all.begin(), all.end(), [](const QJsonObject& r) {
            return r.value(QLatin1String("text")).toString() == QStringLiteral("{\"type\": \"KeepAlive\"}");
        });
    };
    // A chunk goes out about every 20 ms, far more often than the 100 ms interval. A keep-alive
    // timer that started again with each chunk would never fire, so the count also shows that the
    // timer runs independently of the audio.
    spinUntil([&] {
        chunks->push(QByteArray(320, 'x'));  // audio flowing at the same time
        return keepAlives() >= 3;
    });
    EXPECT_GE(keepAlives(), 3);
    chunks->finish();
    (void)test::await(client.finalize());
}

// Chunks captured before finalize reach the service before CloseStream, even when the service
// reads slowly.
TEST_F(DeepgramFixture, FinalizeSendsTheCapturedAudioBeforeClosing)
{
    auto fake = start({QStringLiteral("--read-delay"), QStringLiteral("0.01")});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("k"));
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), quick());
    auto chunks = AsyncStream<QByteArray>::create();
    auto events = client.transcribeStream(chunks);
    // The chunks are pushed only once the connection stands, so the test is about draining the
    // queue and not about audio held back during the handshake.
    spinUntil([&] { return !records().isEmpty(); });  // connected
    for (int i = 0; i < 60; ++i) {
        chunks->push(QByteArray(2730, 'p'));
    }
    chunks->finish();
    (void)test::await(client.finalize());  // the answer may come after the grace period; order is the point
    spinUntil([&] { return serverSawClose(); });

    int binaries = 0;
    // Stays -1 if CloseStream never shows up, which differs from 0, a CloseStream with no audio
    // ahead of it.
    int binariesBeforeClose = -1;
    for (const QJsonObject& r : records()) {
        if (r.value(QLatin1String("event")) == QLatin1String("binary")) {
            ++binaries;
        } else if (r.value(QLatin1String("text")) == QLatin1String("{\"type\": \"CloseStream\"}")) {
            // Records are in order of arrival, so the count at this moment is the number of chunks
            // that came first. A chunk arriving later would leave it below 60.
            binariesBeforeClose = binaries;
        }
    }
    EXPECT_EQ(binariesBeforeClose, 60);
}

// The service says it is done (its last results, then Metadata and its close): finalize returns
// then, with those results, not when the close grace runs out.
TEST_F(DeepgramFixture, FinalizeReturnsOnceTheServiceHasFinished)
{
    auto fake = start({QStringLiteral("--finish"), QStringLiteral("--answer-delay"), QStringLiteral("0.05"),
                       QStringLiteral("--transcript"), QStringLiteral("done speaking")});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("k"));
    DeepgramStreamTiming timing;
    timing.closeGrace = 60s;  // far beyond any wait the test could see otherwise
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), timing);
    auto chunks = audio(2);
    auto events = client.transcribeStream(chunks);
    chunks->finish();
    QElapsedTimer clock;
    clock.start();
    const Result<QString> transcript = test::await(client.finalize());
    // The bound is the grace period itself, 60 s, so a finalize() that simply waited it out would
    // fail here.
    EXPECT_LT(clock.elapsed(), 60000);
    ASSERT_TRUE(transcript.ok());
    EXPECT_EQ(transcript.value(), QStringLiteral("done speaking"));
    EXPECT_GT(client.streamClosedTime(), 0);
}

// After CloseStream the client is silent: no keep-alive while it waits for the answer, and no
// chunk from a send loop that the drain limit left behind a slow reader.
TEST_F(DeepgramFixture, NothingIsSentAfterCloseStream)
{
    auto fake = start({QStringLiteral("--read-delay"), QStringLiteral("0.02"), QStringLiteral("--answer-delay"),
                       QStringLiteral("0.4")});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("k"));
    // The keep-alive interval is far below the grace period: about twenty keep-alives would fit
    // into those 600 ms if the timer were not stopped at CloseStream. The drain limit is short
    // enough to expire while chunks are still queued.
    DeepgramStreamTiming timing;
    timing.keepAliveInterval = 30ms;
    timing.drainLimit = 50ms;
    timing.closeGrace = 600ms;
    DeepgramStreamingClient client(key, fake->url(QStringLiteral("ws")), timing);
    auto chunks = AsyncStream<QByteArray>::create();
    auto events = client.transcribeStream(chunks);
    spinUntil([&] { return !records().isEmpty(); });  // connected
    for (int i = 0; i < 80; ++i) {
        chunks->push(QByteArray(2730, 'p'));
    }
    (void)test::await(client.finalize());  // the audio stream is still open: its chunks keep coming
    // These come after CloseStream, on a stream nobody has finished, and none of them may reach
    // the server.
    for (int i = 0; i < 10; ++i) {
        chunks->push(QByteArray(2730, 'q'));
    }
    spinUntil([&] { return serverSawClose(); });
    ASSERT_TRUE(serverSawClose());

    QStringList afterClose;
    bool closed = false;
    for (const QJsonObject& r : records()) {
        const QString kind = r.value(QLatin1String("event")).toString();
        // The flag is updated after this check, so CloseStream does not count as following itself.
        // The closing record is exempt because it marks the end of the connection and is not a
        // message.
        if (closed && kind != QLatin1String("closed")) {
            afterClose << kind + QLatin1Char(' ') + r.value(QLatin1String("text")).toString();
        }
        closed = closed || r.value(QLatin1String("text")) == QLatin1String("{\"type\": \"CloseStream\"}");
    }
    // Without this check the empty list below would also pass if CloseStream had never arrived.
    EXPECT_TRUE(closed);
    EXPECT_EQ(afterClose, QStringList());
}

// A dictation given up mid-stream (the provider switched, the coordinator dropped) closes the
// connection on the stream's thread, even when that thread ends right after.
TEST_F(DeepgramFixture, CancellingAStreamClosesItsConnectionBeforeItsThreadEnds)
{
    auto fake = start({});
    ASSERT_TRUE(fake->started());
    const FixedKey key(QStringLiteral("k"));
    auto client = std::make_shared<DeepgramStreamingClient>(key, fake->url(QStringLiteral("ws")), quick());
    auto chunks = audio(1);
    // Declared outside the worker's block, so that the stream can still be examined after the
    // thread has ended.
    AsyncStream<Event>::Pointer events;
    {
        WorkerThread worker(QStringLiteral("stream"));
        // Starts the stream on the worker, so the connection belongs to that thread. Waiting for
        // the call means events is assigned before this thread goes on.
        worker.context()->postAndWait([&] { events = client->transcribeStream(chunks); });
        spinUntil([&] { return records().size() >= 2; });  // connected, one chunk through
        // Cancelled on the thread that opened the stream. The worker is destroyed at the end of
        // this block, so little time is left for the closing handshake.
        worker.context()->postAndWait([&] { client->cancelStream(); });
    }
    spinUntil([&] { return serverSawClose(); });
    EXPECT_TRUE(serverSawClose());
    EXPECT_TRUE(events->isFinished());
}
