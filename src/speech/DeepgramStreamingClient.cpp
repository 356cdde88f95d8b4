#include "speech/DeepgramStreamingClient.h"

#include "core/DictationTiming.h"
#include "core/KeyRouting.h"
#include "core/SystemLog.h"
#include "core/Text.h"
#include "core/ThreadHop.h"
#include "speech/SpeechText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>
#include <QWebSocket>

#include <atomic>
#include <coroutine>
#include <mutex>
#include <vector>

namespace vocalith {

namespace deepgram_detail {

const SystemLog& logger()
{
    static const SystemLog log(QStringLiteral("DeepgramStreamingClient"));
    return log;
}

// One dictation's connection and loops. It lives on the thread that opened the stream; every
// member is touched only there, except through the client's Core lock.
class StreamState : public QObject {
    Q_OBJECT

public:
    std::weak_ptr<DeepgramStreamingClient::Core> core;
    QPointer<QWebSocket> socket;
    AsyncStream<QByteArray>::Pointer audio;
    AsyncStream<StreamingTranscriptEvent>::Pointer events;
    QTimer keepAlive;
    QTimer connectTimer;
    QTimer consumerWatch;
    bool connected = false;
    bool connectionEnded = false;  // refused, failed, timed out or closed
    QString failure;
    bool sendDone = false;
    bool closeSent = false;    // CloseStream is the last message the service gets from us
    bool serviceDone = false;  // its closing Metadata arrived after CloseStream
    bool tornDown = false;

    // Suspends a loop until the next wake(). Resumption is posted, never run inside the signal
    // handler that calls wake(), so the handler is done with everything before the loop moves on.
    struct Wait {
        StreamState* state;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> handle) const { state->m_waiters.push_back(handle); }
        void await_resume() const {}
    };

    // Connection settled, bytes written, send loop ended, or torn down.
    void wake()
    {
        for (std::coroutine_handle<> handle : std::exchange(m_waiters, {})) {
            QMetaObject::invokeMethod(
                this, [handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    }

private:
    std::vector<std::coroutine_handle<>> m_waiters;
};

}  // namespace deepgram_detail

using deepgram_detail::logger;
using deepgram_detail::StreamState;

struct DeepgramStreamingClient::Core {
    std::mutex lock;
    std::shared_ptr<StreamState> current;
    QString accumulatedTranscript;
    bool isFinalized = false;
    std::atomic<qint64> closedAt{0};  // when the last CloseStream went out
};

std::optional<DeepgramResponse> decodeDeepgramResponse(const QString& text, QString& failure)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        failure = parseError.errorString();
        return std::nullopt;
    }
    if (!document.isObject()) {
        failure = QStringLiteral("the message is not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const auto require = [&](const char* key, bool valid) {
        if (!valid && failure.isEmpty()) {
            failure = QStringLiteral("member \"%1\" is missing or of the wrong type").arg(QLatin1String(key));
        }
        return valid;
    };
    const QJsonValue type = object.value(QLatin1String("type"));
    if (type.isString() && type.toString() != QLatin1String("Results")) {
        // Metadata, SpeechStarted, UtteranceEnd: only their type matters here.
        return DeepgramResponse{type.toString(), std::nullopt, false};
    }
    const QJsonValue channel = object.value(QLatin1String("channel"));
    const QJsonValue alternatives = channel.toObject().value(QLatin1String("alternatives"));
    bool valid = require("type", type.isString());
    valid = require("channel", channel.isObject()) && valid;
    valid = require("alternatives", alternatives.isArray()) && valid;
    const QJsonArray list = alternatives.toArray();
    for (const QJsonValue& alternative : list) {
        valid = require("transcript", alternative.toObject().value(QLatin1String("transcript")).isString()) && valid;
    }
    valid = require("is_final", object.value(QLatin1String("is_final")).isBool()) && valid;
    valid = require("speech_final", object.value(QLatin1String("speech_final")).isBool()) && valid;
    if (!valid) {
        return std::nullopt;
    }
    DeepgramResponse response;
    response.type = type.toString();
    if (!list.isEmpty()) {
        response.firstTranscript = list.first().toObject().value(QLatin1String("transcript")).toString();
    }
    response.isFinal = object.value(QLatin1String("is_final")).toBool();
    return response;
}

namespace {

// Stops the loops, closes the socket with 1000 and ends the event stream. Runs on the stream's
// thread; a second call does nothing. `letGo`: the thread may end right after, so the close goes
// out now and the socket is not kept for the server's answer to it.
void cancelTasks(const std::shared_ptr<StreamState>& stream, bool letGo = false)
{
    if (stream->tornDown) {
        return;
    }
    stream->tornDown = true;
    stream->keepAlive.stop();
    stream->connectTimer.stop();
    stream->consumerWatch.stop();
    // The send loop is the audio stream's reader: this wakes it if it waits for a chunk.
    stream->audio->cancel();

    if (auto core = stream->core.lock()) {
        std::lock_guard lock(core->lock);
        if (core->current == stream) {
            core->current.reset();
        }
    }
    if (QWebSocket* socket = stream->socket.data()) {
        QObject::disconnect(socket, nullptr, stream.get(), nullptr);
        stream->socket.clear();
        // The socket outlives the stream until the closing handshake is over.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(3000, socket, &QObject::deleteLater);
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            socket->deleteLater();
        } else {
            socket->close(QWebSocketProtocol::CloseCodeNormal);
            if (letGo) {
                socket->flush();
                socket->deleteLater();  // also run when the thread's loop ends
            }
        }
    }
    stream->events->finish();
    stream->wake();
}

void endConnection(const std::shared_ptr<StreamState>& stream, const QString& reason)
{
    if (stream->connectionEnded) {
        return;
    }
    stream->connectionEnded = true;
    stream->connected = false;
    stream->failure = reason;
    stream->keepAlive.stop();
    stream->connectTimer.stop();
    logger().info(u"WebSocket receive ended: %1", {priv(reason)});
    stream->wake();
}

void handleResponseText(const std::shared_ptr<StreamState>& stream, const QString& text)
{
    QString failure;
    const std::optional<DeepgramResponse> response = decodeDeepgramResponse(text, failure);
    if (!response) {
        logger().error(u"Failed to decode Deepgram response: %1", {priv(failure)});
        return;
    }
    if (response->type == QLatin1String("Metadata") && stream->closeSent) {
        // The service sends its summary after the last results of a closed stream: all is in.
        stream->serviceDone = true;
        stream->wake();
        return;
    }
    if (response->type != QLatin1String("Results")) {
        return;
    }
    const QString segment = response->firstTranscript.value_or(QString());
    if (segment.isEmpty()) {
        return;
    }
    bool delivered = false;
    if (response->isFinal) {
        if (auto core = stream->core.lock()) {
            std::lock_guard lock(core->lock);
            if (!core->accumulatedTranscript.isEmpty()) {
                core->accumulatedTranscript += QLatin1Char(' ');
            }
            core->accumulatedTranscript += segment;
        }
        delivered = stream->events->push(StreamingTranscriptEvent::final_(segment));
        logger().debug(u"Final segment: %1", {priv(segment)});
    } else {
        delivered = stream->events->push(StreamingTranscriptEvent::partial(segment));
    }
    if (!delivered && stream->events->isCancelled()) {
        cancelTasks(stream);  // the consumer stopped reading
    }
}

QCoro::Task<> sendLoop(std::shared_ptr<StreamState> stream)
{
    while (!stream->tornDown) {
        std::optional<QByteArray> chunk = co_await stream->audio->next();
        if (!chunk || stream->tornDown || stream->closeSent) {
            break;
        }
        while (!stream->connected && !stream->connectionEnded && !stream->tornDown) {
            co_await StreamState::Wait{stream.get()};
        }
        if (stream->tornDown || stream->closeSent) {
            break;
        }
        QWebSocket* socket = stream->socket.data();
        if (!stream->connected || !socket || socket->sendBinaryMessage(*chunk) != chunk->size()) {
            const QString reason = stream->failure.isEmpty() && socket ? socket->errorString() : stream->failure;
            logger().error(u"Failed to send audio chunk: %1", {priv(reason)});
            // Nothing reads the audio any more: what the capture pushes from now on is dropped,
            // not buffered for the rest of the recording.
            stream->audio->cancel();
            break;
        }
        // The send is complete once the frame has left our buffer for the kernel.
        while (stream->connected && !stream->tornDown && stream->socket && stream->socket->bytesToWrite() > 0) {
            co_await StreamState::Wait{stream.get()};
        }
    }
    stream->sendDone = true;
    stream->wake();
}

// True once the send loop has ended, false when `limit` passed first. Runs on the stream's thread.
QCoro::Task<bool> waitForSendLoop(std::shared_ptr<StreamState> stream, std::optional<std::chrono::milliseconds> limit)
{
    // The send loop wakes the stream when it ends; the limit wakes it once, too.
    // The timer lives in this frame, so its handler can set the flag here.
    bool expired = false;
    QTimer limitTimer;
    if (limit) {
        limitTimer.setSingleShot(true);
        limitTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limitTimer, &QTimer::timeout, stream.get(), [&expired, state = stream.get()] {
            expired = true;
            state->wake();
        });
        limitTimer.start(*limit);
    }
    while (!stream->sendDone && !expired && !stream->tornDown) {
        co_await StreamState::Wait{stream.get()};
    }
    co_return stream->sendDone;
}

}  // namespace

const QString DeepgramStreamingClient::keepAliveMessage = QStringLiteral("{\"type\": \"KeepAlive\"}");
const QString DeepgramStreamingClient::closeStreamMessage = QStringLiteral("{\"type\": \"CloseStream\"}");

DeepgramStreamingClient::DeepgramStreamingClient(const DeepgramKeyProviding& keyProvider, QUrl origin, Timing timing)
    : m_keyProvider(keyProvider), m_origin(std::move(origin)), m_timing(timing), m_core(std::make_shared<Core>())
{
}

DeepgramStreamingClient::~DeepgramStreamingClient()
{
    cancelStream();
}

void DeepgramStreamingClient::cancelStream()
{
    std::shared_ptr<StreamState> stream;
    {
        std::lock_guard lock(m_core->lock);
        stream = m_core->current;
    }
    if (!stream) {
        return;
    }
    if (stream->thread() == QThread::currentThread()) {
        cancelTasks(stream, true);
    } else {
        QMetaObject::invokeMethod(
            stream.get(), [stream] { cancelTasks(stream, true); }, Qt::QueuedConnection);
    }
}

Error DeepgramStreamingClient::error(DeepgramTranscriptionError errorCase, int statusCode, const QString& message)
{
    switch (errorCase) {
    case DeepgramTranscriptionError::connectionFailed:
        return Error::make(errorCase, QStringLiteral("Deepgram connection failed: ") + message, 0, message);
    case DeepgramTranscriptionError::httpError:
        return Error::make(errorCase, QStringLiteral("Deepgram error (%1): ").arg(statusCode) + message, statusCode,
                           message);
    case DeepgramTranscriptionError::invalidAPIKey:
        return Error::make(errorCase, QStringLiteral("Deepgram API key is not configured."));
    case DeepgramTranscriptionError::decodingFailed:
        return Error::make(errorCase, QStringLiteral("Failed to decode Deepgram response."));
    case DeepgramTranscriptionError::emptyTranscript:
        break;
    }
    return Error::make(DeepgramTranscriptionError::emptyTranscript,
                       QStringLiteral("Deepgram returned an empty transcript."));
}

QUrl DeepgramStreamingClient::makeURL(const QUrl& origin, const DeepgramListenOptions& options)
{
    QUrl url = speech::endpointURL(origin, QStringLiteral("/v1/listen"));
    const QString scheme = origin.scheme().toLower();
    url.setScheme(scheme == QLatin1String("ws") || scheme == QLatin1String("http") ? QStringLiteral("ws")
                                                                                   : QStringLiteral("wss"));
    QUrlQuery query;
    query.setQueryItems({
        {QStringLiteral("model"), options.model},
        {QStringLiteral("language"), options.language},
        {QStringLiteral("encoding"), QStringLiteral("linear16")},
        {QStringLiteral("sample_rate"), QStringLiteral("16000")},
        {QStringLiteral("channels"), QStringLiteral("1")},
        {QStringLiteral("interim_results"), QStringLiteral("true")},
        {QStringLiteral("smart_format"), QStringLiteral("true")},
        {QStringLiteral("punctuate"), QStringLiteral("true")},
        {QStringLiteral("endpointing"), QStringLiteral("300")},
    });
    const bool hasKeyterm =
        options.model.startsWith(QLatin1String("nova-3")) || options.model.startsWith(QLatin1String("flux"));
    for (const QString& term : options.vocabulary) {
        query.addQueryItem(hasKeyterm ? QStringLiteral("keyterm") : QStringLiteral("keywords"),
                           QString::fromLatin1(QUrl::toPercentEncoding(term)));
    }
    url.setQuery(query);
    return url;
}

AsyncStream<StreamingTranscriptEvent>::Pointer
DeepgramStreamingClient::transcribeStream(AsyncStream<QByteArray>::Pointer audioChunks)
{
    auto stream = std::make_shared<StreamState>();
    stream->core = m_core;
    stream->audio = std::move(audioChunks);
    stream->events = AsyncStream<StreamingTranscriptEvent>::create();

    std::shared_ptr<StreamState> previous;
    {
        std::lock_guard lock(m_core->lock);
        m_core->accumulatedTranscript.clear();
        m_core->isFinalized = false;
        m_core->closedAt = 0;
        previous = std::exchange(m_core->current, stream);
    }
    // A stream left open by its caller would otherwise keep its connection and loops for good.
    if (previous) {
        if (previous->thread() == QThread::currentThread()) {
            cancelTasks(previous);
        } else {
            QMetaObject::invokeMethod(
                previous.get(), [previous] { cancelTasks(previous); }, Qt::QueuedConnection);
        }
    }

    if (const std::optional<QString> refusal = plainTextRefusal(m_origin)) {
        logger().error(u"Deepgram connection refused: %1", {pub(*refusal)});
        cancelTasks(stream);
        return stream->events;
    }
    QNetworkRequest request(makeURL(m_origin, m_listen));
    if (const QString key = m_keyProvider.deepgramKeyFor(m_origin); !key.trimmed().isEmpty()) {
        request.setRawHeader("Authorization", "Token " + key.toUtf8());
    }

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    stream->socket = socket;
    const std::weak_ptr<StreamState> weak = stream;
    StreamState* context = stream.get();
    QObject::connect(socket, &QWebSocket::connected, context, [weak] {
        if (auto s = weak.lock()) {
            s->connected = true;
            s->connectTimer.stop();
            s->wake();
        }
    });
    QObject::connect(socket, &QWebSocket::bytesWritten, context, [context] { context->wake(); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, context, [weak](const QString& text) {
        if (auto s = weak.lock()) {
            handleResponseText(s, text);
        }
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, context, [weak](const QByteArray& bytes) {
        auto s = weak.lock();
        if (!s) {
            return;
        }
        if (std::optional<QString> text = speech::decodeUTF8(bytes)) {
            handleResponseText(s, *text);
        }
    });
    // Qt 6.5 renamed the signal; the old name is deprecated there.
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const auto errorSignal = &QWebSocket::errorOccurred;
#else
    const auto errorSignal = qOverload<QAbstractSocket::SocketError>(&QWebSocket::error);
#endif
    QObject::connect(socket, errorSignal, context, [weak, socket](QAbstractSocket::SocketError) {
        if (auto s = weak.lock()) {
            endConnection(s, socket->errorString());
        }
    });
    QObject::connect(socket, &QWebSocket::disconnected, context, [weak, socket] {
        if (auto s = weak.lock()) {
            const QString reason =
                socket->closeCode() != QWebSocketProtocol::CloseCodeNormal || socket->closeReason().isEmpty()
                    ? QStringLiteral("The connection was closed (code %1).").arg(int(socket->closeCode()))
                    : socket->closeReason();
            endConnection(s, reason);
        }
    });

    stream->connectTimer.setSingleShot(true);
    QObject::connect(&stream->connectTimer, &QTimer::timeout, context, [weak] {
        if (auto s = weak.lock(); s && !s->connected && s->socket) {
            s->socket->abort();
            endConnection(s, QStringLiteral("The request timed out."));
        }
    });
    stream->connectTimer.start(m_timing.connectTimeout);

    socket->open(request);
    logger().info(u"Deepgram WebSocket connection opened");

    // The three loops: audio out, keep-alive, and results in (the socket's signals above).
    sendLoop(stream);
    QObject::connect(&stream->keepAlive, &QTimer::timeout, context, [weak] {
        if (auto s = weak.lock(); s && s->connected && s->socket && !s->closeSent) {
            s->socket->sendTextMessage(keepAliveMessage);  // a failed keep-alive is of no consequence
        }
    });
    stream->keepAlive.start(m_timing.keepAliveInterval);

    // A consumer that cancels its reading, or lets go of the stream, ends the connection.
    QObject::connect(&stream->consumerWatch, &QTimer::timeout, context, [weak] {
        if (auto s = weak.lock(); s && s->events->isCancelled()) {
            cancelTasks(s);
        }
    });
    stream->consumerWatch.start(200);
    return AsyncStream<StreamingTranscriptEvent>::Pointer(stream->events.get(), [events = stream->events, weak](auto*) {
        if (auto s = weak.lock()) {
            QMetaObject::invokeMethod(
                s.get(),
                [weak] {
                    if (auto live = weak.lock()) {
                        cancelTasks(live);
                    }
                },
                Qt::QueuedConnection);
        }
    });
}

qint64 DeepgramStreamingClient::streamClosedTime() const
{
    return m_core->closedAt.load();
}

QCoro::Task<bool> DeepgramStreamingClient::waitForAudioSent(std::optional<std::chrono::milliseconds> limit)
{
    std::shared_ptr<StreamState> stream;
    {
        std::lock_guard lock(m_core->lock);
        stream = m_core->current;
    }
    if (!stream) {
        co_return true;
    }
    QObject* caller = currentThreadContext();
    co_await resumeOn(stream.get());
    const bool done = co_await waitForSendLoop(stream, limit);
    co_await resumeOn(caller);
    co_return done;
}

QCoro::Task<Result<QString>> DeepgramStreamingClient::finalize()
{
    if (const std::optional<QString> refusal = plainTextRefusal(m_origin)) {
        co_return error(DeepgramTranscriptionError::connectionFailed, 0, *refusal);
    }
    std::shared_ptr<StreamState> stream;
    {
        std::lock_guard lock(m_core->lock);
        if (m_core->isFinalized) {
            QString again = m_core->accumulatedTranscript;  // QCoro moves from what co_return names
            co_return again;
        }
        m_core->isFinalized = true;
        stream = m_core->current;
    }
    QObject* caller = currentThreadContext();
    if (stream) {
        co_await resumeOn(stream.get());
        if (!stream->tornDown) {
            // Audio captured before the key was released must reach the service before it is told
            // the stream is over, or its words are lost; a stuck link gets a bounded wait.
            co_await waitForSendLoop(stream, m_timing.drainLimit);
            // Nothing goes out after CloseStream: no keep-alive, and no chunk from a send loop
            // that the drain limit left behind.
            stream->closeSent = true;
            stream->keepAlive.stop();
            if (stream->socket && stream->connected) {
                stream->socket->sendTextMessage(closeStreamMessage);
                stream->socket->flush();
                m_core->closedAt = monotonicNanoseconds();
                logger().info(u"Sent CloseStream message");
            }
            // The last results come before the service's closing Metadata or its close; the grace
            // period bounds a service that sends neither.
            auto graceOver = std::make_shared<bool>(false);
            QTimer::singleShot(m_timing.closeGrace, stream.get(), [graceOver, weak = std::weak_ptr(stream)] {
                *graceOver = true;
                if (auto s = weak.lock()) {
                    s->wake();
                }
            });
            while (!*graceOver && !stream->serviceDone && !stream->connectionEnded && !stream->tornDown) {
                co_await StreamState::Wait{stream.get()};
            }
            cancelTasks(stream);
        }
        co_await resumeOn(caller);
    }
    QString transcript;
    {
        std::lock_guard lock(m_core->lock);
        transcript = trimmed(m_core->accumulatedTranscript);
    }
    if (transcript.isEmpty()) {
        co_return error(DeepgramTranscriptionError::emptyTranscript);
    }
    logger().info(u"Finalized transcript: %1 chars", {priv(QString::number(characterCount(transcript)))});
    co_return transcript;
}

}  // namespace vocalith

#include "DeepgramStreamingClient.moc"
