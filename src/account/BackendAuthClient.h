#pragma once

#include "core/AccountInterfaces.h"
#include "core/HTTPSession.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

namespace vocalith {

enum class BackendAuthError {
    httpError,
    invalidRequest,
    invalidResponse,
    decodingFailed,
    invalidAuthorizeURL,
    missingSessionData,
    missingAPIKey,
};
template <> struct ErrorDomainOf<BackendAuthError> {
    static constexpr const char* name = "BackendAuthError";
    static constexpr ErrorCategory category = ErrorCategory::account;
};

Error makeBackendAuthError(BackendAuthError errorCase, int statusCode = 0, const QString& message = {});

// The application's own backend: Google sign-in start and completion, session refresh and
// the two speech keys. Stateless; tokens and keys are only passed through, never kept.
class BackendAuthClient : public BackendAuthenticating {
public:
    BackendAuthClient(QUrl baseURL, std::shared_ptr<HTTPSession> session);

    QCoro::Task<Result<QUrl>> beginGoogleSignIn(QString deviceID, QString appVersion) override;
    QCoro::Task<Result<AuthSession>> completeGoogleSignIn(GoogleOAuthTokens oauthTokens, QString deviceID) override;
    QCoro::Task<Result<AuthSession>> refreshSession(QString refreshToken) override;
    QCoro::Task<Result<QString>> fetchAPIKey(QString accessToken) override;
    QCoro::Task<Result<QString>> fetchDeepgramKey(QString accessToken) override;

    const QUrl& baseURL() const { return m_baseURL; }

    // Absent when the base URL and path do not make a valid URL.
    std::optional<QUrl> buildURL(const QString& path, const QMap<QString, QString>& query = {}) const;
    // The text shown for a failed request's body: one short line, keys and tokens redacted.
    static QString parseErrorMessage(const QByteArray& body);

private:
    static QString rawErrorMessage(const QByteArray& body);
    // A POST to the backend with the bearer token when one is given; none when the URL is unusable.
    std::optional<HTTPRequest> makePost(const QString& path, const std::optional<QString>& accessToken) const;
    QCoro::Task<Result<QByteArray>> performJSONRequest(QString path, QByteArray body,
                                                       std::optional<QString> accessToken = std::nullopt);
    QCoro::Task<Result<QByteArray>> performAuthorizedPost(QString path, QString accessToken);
    QCoro::Task<Result<QByteArray>> send(HTTPRequest request);
    QCoro::Task<Result<QString>> fetchKey(QString path, QString accessToken);

    QUrl m_baseURL;
    std::shared_ptr<HTTPSession> m_session;
};

}  // namespace vocalith
