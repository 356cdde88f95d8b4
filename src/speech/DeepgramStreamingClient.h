#pragma once

#include "core/AppConfig.h"
#include "core/CredentialInterfaces.h"
#include "core/SpeechInterfaces.h"

#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace vocalith {

enum class DeepgramTranscriptionError { connectionFailed, httpError, invalidAPIKey, decodingFailed, emptyTranscript };
template <> struct ErrorDomainOf<DeepgramTranscriptionError> {
    static constexpr const char* name = "DeepgramTranscriptionError";
    static constexpr ErrorCategory category = ErrorCategory::speech;
};

// What a message from Deepgram says, when it has every member a result needs.
struct DeepgramResponse {
    QString type;
    std::optional<QString> firstTranscript;  // nothing when "alternatives" is empty
    bool isFinal = false;
};

// Decodes one text message of the stream; nothing, and `failure` says why, when it is not a
// JSON object with those members.
std::optional<DeepgramResponse> decodeDeepgramResponse(const QString& text, QString& failure);

struct DeepgramStreamTiming {
    std::chrono::milliseconds keepAliveInterval{5000};
    std::chrono::milliseconds closeGrace{500};   // after CloseStream, for the last results
    std::chrono::milliseconds drainLimit{2000};  // for the chunks captured before finalize
    std::chrono::milliseconds connectTimeout{60000};
};

// What the listen URL asks for besides the fixed audio format.
struct DeepgramListenOptions {
    QString model = QStringLiteral("nova-3");
    QString language = QStringLiteral("en");
    // Sent as "keyterm" items, or "keywords" for the models before Nova-3 that lack keyterm.
    QStringList vocabulary;
};

// Streams 16 kHz 16-bit mono PCM chunks to Deepgram's live transcription over one WebSocket per
// dictation and turns its results into partial and final transcript events.
//
// The socket and its loops live on the thread that calls transcribeStream (it must run a Qt
// event loop); finalize may be awaited from any event-loop thread.
class DeepgramStreamingClient : public StreamingTranscribing {
public:
    using Timing = DeepgramStreamTiming;

    static const QString keepAliveMessage;    // {"type": "KeepAlive"}
    static const QString closeStreamMessage;  // {"type": "CloseStream"}

    // `keyProvider` must outlive the client.
    explicit DeepgramStreamingClient(const DeepgramKeyProviding& keyProvider, QUrl origin = deepgramBaseURL(),
                                     Timing timing = Timing());
    ~DeepgramStreamingClient() override;

    DeepgramStreamingClient(const DeepgramStreamingClient&) = delete;
    DeepgramStreamingClient& operator=(const DeepgramStreamingClient&) = delete;

    AsyncStream<StreamingTranscriptEvent>::Pointer
    transcribeStream(AsyncStream<QByteArray>::Pointer audioChunks) override;
    // Drains the audio captured so far, sends CloseStream and returns once the service has sent
    // its last results (its closing Metadata, or its close), or after the close grace.
    QCoro::Task<Result<QString>> finalize() override;
    qint64 streamClosedTime() const override;
    // Closes the current stream's connection: at once on the thread that opened it, otherwise
    // as soon as that thread's loop runs.
    void cancelStream() override;

    // Resolves once the current stream's send loop has ended: every chunk of the finished audio
    // stream sent, or sending given up. False when `limit` passed first.
    QCoro::Task<bool> waitForAudioSent(std::optional<std::chrono::milliseconds> limit = std::nullopt);

    // The listen URL with its query items, for `origin` (wss, or ws for a local server); the
    // vocabulary's items come last.
    static QUrl makeURL(const QUrl& origin, const DeepgramListenOptions& options = {});

    // For the next stream on.
    void setListenOptions(DeepgramListenOptions options) { m_listen = std::move(options); }

    static Error error(DeepgramTranscriptionError errorCase, int statusCode = 0, const QString& message = {});

    struct Core;

private:
    const DeepgramKeyProviding& m_keyProvider;
    QUrl m_origin;
    Timing m_timing;
    DeepgramListenOptions m_listen;
    std::shared_ptr<Core> m_core;
};

}  // namespace vocalith
