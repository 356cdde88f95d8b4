#pragma once

#include "core/AppConfig.h"
#include "core/HTTPSession.h"
#include "core/SpeechInterfaces.h"

#include <QUrl>

#include <atomic>
#include <chrono>

namespace vocalith {

enum class OpenAITranscriptionError {
    httpError,
    invalidAPIKey,
    refusedOrigin,
    invalidResponse,
    decodingFailed,
    emptyTranscript
};
template <> struct ErrorDomainOf<OpenAITranscriptionError> {
    static constexpr const char* name = "OpenAITranscriptionError";
    static constexpr ErrorCategory category = ErrorCategory::speech;
};

// Uploads a finished recording to the OpenAI transcription endpoint as one multipart request.
class OpenAITranscriptionClient : public Transcribing {
public:
    static constexpr std::chrono::milliseconds requestTimeout{30000};

    // `session` must outlive the client; `origin` is the API origin (scheme, host, port), by
    // default the configuration's, else openAIBaseURL().
    OpenAITranscriptionClient(AppConfig config, HTTPSession& session, QUrl origin = {});

    QCoro::Task<Result<QString>> transcribe(QString audioPath) override;
    qint64 requestSentTime() const override { return m_requestSentAt.load(); }
    // Connects to the service while the person speaks, so the upload finds the connection open.
    void prepare() override;

    Result<HTTPRequest> makeRequest(const QString& audioPath) const;

    // The form fields, then the file part, then the closing line. The file is read straight into
    // the body buffer, so the recording is copied into memory once. A vocabulary adds a
    // "prompt" field after the others, its terms separated by ", "; without one the body is
    // what it always was.
    static Result<QByteArray> makeMultipartBody(const QString& audioPath, const QString& boundary, const QString& model,
                                                const QString& language, const QStringList& vocabulary = {});

    static Error httpError(int statusCode, const QString& message);
    static Error error(OpenAITranscriptionError errorCase);

private:
    AppConfig m_config;
    HTTPSession* m_session;
    QUrl m_origin;
    std::atomic<qint64> m_requestSentAt{0};
};

}  // namespace vocalith
