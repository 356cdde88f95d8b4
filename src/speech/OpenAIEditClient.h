#pragma once

#include "core/AppConfig.h"
#include "core/HTTPSession.h"
#include "core/SpeechInterfaces.h"

#include <QUrl>

#include <optional>

namespace vocalith {

enum class OpenAIEditError { httpError, invalidAPIKey, refusedOrigin, invalidResponse, decodingFailed, emptyEdit };
template <> struct ErrorDomainOf<OpenAIEditError> {
    static constexpr const char* name = "OpenAIEditError";
    static constexpr ErrorCategory category = ErrorCategory::speech;
};

// Sends the selected text and the spoken instruction to the chat model and returns its edit.
// Every request is first appended, without its headers, to the edit request log.
class OpenAIEditClient : public TextEditing {
public:
    static constexpr std::chrono::milliseconds requestTimeout{60000};
    // The request log keeps its newest records within this many bytes.
    static constexpr qint64 requestLogMaxBytes = 4 * 1024 * 1024;
    static const QString model;  // "gpt-5-mini"
    static const QString systemPrompt;

    // `session` must outlive the client. The log path defaults to defaultRequestLogPath().
    OpenAIEditClient(AppConfig config, HTTPSession& session, QUrl origin = openAIBaseURL(),
                     QString requestLogPath = defaultRequestLogPath());

    QCoro::Task<Result<QString>> edit(QString selectedText, QString instructions) override;

    Result<HTTPRequest> makeRequest(const QString& selectedText, const QString& instructions) const;
    void persistRequestLog(const HTTPRequest& request) const;

    static std::optional<QString> formattedJSONString(const QByteArray& body);
    static QString decodeFailureDiagnostic(const QByteArray& body);

    // $XDG_STATE_HOME/Vocalith/edit-request.log, ~/.local/state when the variable is unset.
    static QString defaultRequestLogPath();

    static Error httpError(int statusCode, const QString& message);
    static Error error(OpenAIEditError errorCase);

private:
    AppConfig m_config;
    HTTPSession* m_session;
    QUrl m_origin;
    QString m_requestLogPath;
};

}  // namespace vocalith
