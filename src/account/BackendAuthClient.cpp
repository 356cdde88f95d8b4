/*
 * Signs in, refreshes sessions and fetches keys by POSTing to the backend and decoding its JSON
 * answers. Requests are built by makePost, which gives none for an unusable address or token, and
 * go through send, which turns a transport failure, a non-HTTP answer or a status outside 200 to
 * 299 into an error. A missing or mistyped required member then fails the whole call, so callers
 * never see a half-filled session. Tokens and keys taken from an answer go to rememberSecret
 * before they are checked for use in a header. Members are used only before a call first suspends,
 * so the client need not outlive the answer.
 */
#include "account/BackendAuthClient.h"

#include "core/KeyRouting.h"
#include "core/SecretRedaction.h"
#include "core/SystemLog.h"
#include "core/Text.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTimeZone>
#include <QUrlQuery>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace vocalith {

namespace {

constexpr std::chrono::milliseconds requestTimeout{60000};
constexpr double defaultLifetimeSeconds = 3600;
constexpr double shortestLifetimeSeconds = 60;
// An expiry above this is read as milliseconds, anything else as seconds. 1e10 seconds lies in the
// year 2286 and 1e10 milliseconds in April 1970, so a present-day stamp in either unit falls on
// its own side.
constexpr double millisecondsThreshold = 1e10;
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z: the span a stored session can express.
constexpr double earliestMSecs = -62135596800000.0;
constexpr double latestMSecs = 253402300799000.0;

QString describe(BackendAuthError errorCase, int statusCode, const QString& message)
{
    switch (errorCase) {
    case BackendAuthError::httpError:
        // The message is put in last: a "%1" or "%2" inside the backend's own text is then left
        // alone instead of being filled in.
        return QStringLiteral("Backend auth failed (%1): %2").arg(statusCode).arg(message);
    case BackendAuthError::invalidRequest:
        return QStringLiteral("The request is invalid.");
    case BackendAuthError::invalidResponse:
        return QStringLiteral("Received an invalid response from the backend.");
    case BackendAuthError::decodingFailed:
        return QStringLiteral("Failed to decode backend auth response.");
    case BackendAuthError::invalidAuthorizeURL:
        return QStringLiteral("Backend returned an invalid Google sign-in URL.");
    case BackendAuthError::missingSessionData:
        return QStringLiteral("Backend auth response is missing session data.");
    case BackendAuthError::missingAPIKey:
        return QStringLiteral("Backend did not return an API key.");
    }
    return {};
}

Error failure(BackendAuthError errorCase)
{
    return makeBackendAuthError(errorCase);
}

// Gives nothing for malformed JSON and also for well-formed JSON whose top level is an array, so
// callers handle both as one decoding failure.
std::optional<QJsonObject> jsonObject(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// A required string member: present and a JSON string.
std::optional<QString> requiredString(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

// An optional string member decodes when it is missing, null or a string; any other type
// makes the enclosing record undecodable.
bool optionalString(const QJsonObject& object, const char* name, std::optional<QString>& out)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    if (!value.isString()) {
        return false;
    }
    out = value.toString();
    return true;
}

struct UserPayload {
    QString id;
    QString email;
};

// Both members must be present as strings, but an empty string is accepted for either.
std::optional<UserPayload> decodeUser(const QJsonObject& parent)
{
    const QJsonValue user = parent.value(QLatin1String("user"));
    if (!user.isObject()) {
        return std::nullopt;
    }
    const auto id = requiredString(user.toObject(), "id");
    const auto email = requiredString(user.toObject(), "email");
    if (!id || !email) {
        return std::nullopt;
    }
    return UserPayload{*id, *email};
}

// The range is checked before the conversion because llround has no defined result for NaN,
// infinity or a value too large for its type. The bounds also keep the year between 1 and 9999,
// the span FileSessionStore::encode accepts.
std::optional<QDateTime> instantFromMSecs(double msecs)
{
    if (!std::isfinite(msecs) || msecs < earliestMSecs || msecs > latestMSecs) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(msecs)), QTimeZone::utc());
}

QByteArray compactJSON(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace

Error makeBackendAuthError(BackendAuthError errorCase, int statusCode, const QString& message)
{
    return Error::make(errorCase, describe(errorCase, statusCode, message), statusCode, message);
}

BackendAuthClient::BackendAuthClient(QUrl baseURL, std::shared_ptr<HTTPSession> session)
    : m_baseURL(std::move(baseURL)), m_session(std::move(session))
{
}

std::optional<QUrl> BackendAuthClient::buildURL(const QString& path, const QMap<QString, QString>& query) const
{
    // QUrl also calls a relative address valid, so scheme and host are tested on their own.
    if (!m_baseURL.isValid() || m_baseURL.scheme().isEmpty() || m_baseURL.host().isEmpty()) {
        return std::nullopt;
    }
    // The backend gets the account's tokens: never in plain text over the network.
    if (const std::optional<QString> refusal = plainTextRefusal(m_baseURL)) {
        static const SystemLog log(QStringLiteral("BackendAuthClient"));
        log.error(u"The backend's address is refused: %1", {pub(*refusal)});
        return std::nullopt;
    }
    // Path and base are joined with exactly one slash, and a path in the base is kept: base path
    // "/v1" and "/api/auth/refresh" give "/v1/api/auth/refresh". A base without a path gets "/"
    // first.
    const QString remainder = path.startsWith(QLatin1Char('/')) ? path.mid(1) : path;
    QString basePath = m_baseURL.path();
    if (!basePath.endsWith(QLatin1Char('/'))) {
        basePath += QLatin1Char('/');
    }
    QUrl url = m_baseURL;
    url.setPath(basePath + remainder);
    // Given items replace the query of the base address; without items that query stays as it is.
    if (!query.isEmpty()) {
        QUrlQuery items;
        for (auto it = query.cbegin(); it != query.cend(); ++it) {
            items.addQueryItem(it.key(), it.value());
        }
        url.setQuery(items);
    }
    if (!url.isValid()) {
        return std::nullopt;
    }
    return url;
}

QString BackendAuthClient::parseErrorMessage(const QByteArray& body)
{
    // Shown in the configuration window and logged: one short line with no key or token.
    return displayMessage(rawErrorMessage(body));
}

// Tries error.message, then error.details.message, then the whole body as text, then a fixed
// sentence. An empty message falls through to the next, but a member of the wrong type drops the
// structured reading altogether: with {"error":{"code":7,"message":"Expired"}} the numeric code
// makes the result the entire body, not "Expired".
QString BackendAuthClient::rawErrorMessage(const QByteArray& body)
{
    if (const auto object = jsonObject(body)) {
        const QJsonValue error = object->value(QLatin1String("error"));
        std::optional<QString> message;
        std::optional<QString> code;
        std::optional<QString> detailsMessage;
        // A body with no error member, or a null one, is still well formed; it has no message to
        // offer and ends up in the text fallback below.
        bool decodes = error.isUndefined() || error.isNull() || error.isObject();
        if (decodes && error.isObject()) {
            const QJsonObject payload = error.toObject();
            decodes = optionalString(payload, "code", code) && optionalString(payload, "message", message);
            const QJsonValue details = payload.value(QLatin1String("details"));
            if (decodes && details.isObject()) {
                decodes = optionalString(details.toObject(), "message", detailsMessage);
            } else if (!details.isUndefined() && !details.isNull()) {
                decodes = false;
            }
        }
        if (decodes && error.isObject()) {
            if (message && !message->isEmpty()) {
                return *message;
            }
            if (detailsMessage && !detailsMessage->isEmpty()) {
                return *detailsMessage;
            }
        }
    }
    // Stateless makes a sequence cut off at the end count as an error too, so a body that is not
    // whole UTF-8 gives the fixed sentence rather than replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (!decoder.hasError()) {
        const QString trimmedText = trimmed(text);
        if (!trimmedText.isEmpty()) {
            return trimmedText;
        }
    }
    return QStringLiteral("Unknown backend error");
}

QCoro::Task<Result<QByteArray>> BackendAuthClient::send(HTTPRequest request)
{
    // Kept in the frame: the client may be a temporary copy.
    const std::shared_ptr<HTTPSession> session = m_session;
    Result<HTTPResponse> result = co_await session->data(std::move(request));
    if (!result) {
        co_return result.error();
    }
    const HTTPResponse& response = result.value();
    // Tested before the status, which means nothing when the answer did not come over HTTP.
    if (!response.isHTTP) {
        co_return failure(BackendAuthError::invalidResponse);
    }
    if (response.statusCode >= 200 && response.statusCode <= 299) {
        co_return response.body;
    }
    // A redirect status that gets this far is a failure like any other. The message has been
    // through parseErrorMessage, so the error holds the shortened text and not the body.
    co_return makeBackendAuthError(BackendAuthError::httpError, response.statusCode, parseErrorMessage(response.body));
}

std::optional<HTTPRequest> BackendAuthClient::makePost(const QString& path,
                                                       const std::optional<QString>& accessToken) const
{
    const auto url = buildURL(path);
    // A token with a control character would end its header and start another.
    if (!url || (accessToken && !isHeaderSafe(*accessToken))) {
        return std::nullopt;
    }
    HTTPRequest request;
    request.url = *url;
    request.method = "POST";
    request.timeout = requestTimeout;
    if (accessToken) {
        request.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + accessToken->toUtf8()));
    }
    return request;
}

// The parameters are taken by value because a coroutine keeps its own copies in its frame; a
// reference to a caller's temporary could dangle once the request suspends.
QCoro::Task<Result<QByteArray>> BackendAuthClient::performJSONRequest(QString path, QByteArray body,
                                                                      std::optional<QString> accessToken)
{
    std::optional<HTTPRequest> request = makePost(path, accessToken);
    if (!request) {
        co_return failure(BackendAuthError::invalidRequest);
    }
    // makePost sets no content type, since performAuthorizedPost shares it and sends no body.
    request->headers.prepend(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    request->body = std::move(body);
    co_return co_await send(std::move(*request));
}

QCoro::Task<Result<QByteArray>> BackendAuthClient::performAuthorizedPost(QString path, QString accessToken)
{
    std::optional<HTTPRequest> request = makePost(path, accessToken);
    if (!request) {
        co_return failure(BackendAuthError::invalidRequest);
    }
    co_return co_await send(std::move(*request));
}

QCoro::Task<Result<QUrl>> BackendAuthClient::beginGoogleSignIn(QString deviceID, QString appVersion)
{
    const QByteArray body =
        compactJSON({{QStringLiteral("deviceId"), deviceID}, {QStringLiteral("appVersion"), appVersion}});
    Result<QByteArray> result = co_await performJSONRequest(QStringLiteral("/api/auth/google/start"), body);
    if (!result) {
        co_return result.error();
    }
    const auto object = jsonObject(result.value());
    if (!object) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    QString address;
    // Either spelling is accepted and the first non-empty value wins, so an empty or null
    // authorizeURL falls through to authorizeUrl. A value that is not a string fails the call at
    // once, without trying the other spelling.
    for (const char* name : {"authorizeURL", "authorizeUrl"}) {
        std::optional<QString> value;
        if (!optionalString(*object, name, value)) {
            co_return failure(BackendAuthError::decodingFailed);
        }
        if (value && !value->isEmpty()) {
            address = *value;
            break;
        }
    }
    if (address.isEmpty()) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    // The address goes to the system browser opener, which would also start the handler of
    // any other scheme: only a web page is accepted.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A bare path such as "/login" is a valid QUrl, but its missing scheme refuses it here;
    // "https:/login" has a scheme and is refused for its empty host.
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) ||
        url.host().isEmpty()) {
        co_return failure(BackendAuthError::invalidAuthorizeURL);
    }
    co_return url;
}

// The session returned carries the tokens passed in, not new ones: the backend's answer supplies
// only the user's id and email. Empty tokens are refused before any request is made.
QCoro::Task<Result<AuthSession>> BackendAuthClient::completeGoogleSignIn(GoogleOAuthTokens oauthTokens,
                                                                         QString deviceID)
{
    if (oauthTokens.accessToken.isEmpty() || oauthTokens.refreshToken.isEmpty()) {
        co_return failure(BackendAuthError::missingSessionData);
    }
    // Registered before the request, so an error message that quotes a token back can already be
    // redacted.
    rememberSecret(oauthTokens.accessToken);
    rememberSecret(oauthTokens.refreshToken);
    const QByteArray body = compactJSON({{QStringLiteral("deviceId"), deviceID}});
    Result<QByteArray> result =
        co_await performJSONRequest(QStringLiteral("/api/auth/google/session"), body, oauthTokens.accessToken);
    if (!result) {
        co_return result.error();
    }
    const auto object = jsonObject(result.value());
    const auto user = object ? decodeUser(*object) : std::nullopt;
    if (!user) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    // No stated lifetime counts as 3600 seconds, and a short one is raised to 60: 5, 0 or a
    // negative number all give a session of one minute.
    const double lifetime = std::max(oauthTokens.expiresIn.value_or(defaultLifetimeSeconds), shortestLifetimeSeconds);
    const double nowMSecs = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    // A lifetime past what a stored session can express is held at that limit.
    const double expiryMSecs = std::min(nowMSecs + lifetime * 1000.0, latestMSecs);
    co_return AuthSession{oauthTokens.accessToken, oauthTokens.refreshToken, *instantFromMSecs(expiryMSecs), user->id,
                          user->email};
}

// The old refresh token travels in the body, with no Authorization header. The answer must bring a
// complete new pair; the old refresh token is never carried over into the session.
QCoro::Task<Result<AuthSession>> BackendAuthClient::refreshSession(QString refreshToken)
{
    rememberSecret(refreshToken);
    const QByteArray body = compactJSON({{QStringLiteral("refreshToken"), refreshToken}});
    Result<QByteArray> result = co_await performJSONRequest(QStringLiteral("/api/auth/refresh"), body);
    if (!result) {
        co_return result.error();
    }
    const auto object = jsonObject(result.value());
    if (!object) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    const auto accessToken = requiredString(*object, "accessToken");
    const auto newRefreshToken = requiredString(*object, "refreshToken");
    const QJsonValue expiresAt = object->value(QLatin1String("expiresAt"));
    const auto user = decodeUser(*object);
    // A member that is missing or of the wrong type is a decoding failure, while a token that is
    // present but empty is reported below as missing session data.
    if (!accessToken || !newRefreshToken || !expiresAt.isDouble() || !user) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    if (accessToken->isEmpty() || newRefreshToken->isEmpty()) {
        co_return failure(BackendAuthError::missingSessionData);
    }
    // Registered before the header check, so even tokens that are about to be refused are known to
    // the redaction.
    rememberSecret(*accessToken);
    rememberSecret(*newRefreshToken);
    if (!isHeaderSafe(*accessToken) || !isHeaderSafe(*newRefreshToken)) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    const double stamp = expiresAt.toDouble();
    // 1700000000 is at most the threshold and is multiplied to 1700000000000; 1700000000000 is
    // above it and is used as it is. Both give 2023-11-14T22:13:20Z.
    const auto expiry = instantFromMSecs(stamp > millisecondsThreshold ? stamp : stamp * 1000.0);
    if (!expiry) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    co_return AuthSession{*accessToken, *newRefreshToken, *expiry, user->id, user->email};
}

// Shared by both key requests, which differ only in their path. An absent or non-string apiKey is
// a decoding failure; a blank one means the backend had no key to give.
QCoro::Task<Result<QString>> BackendAuthClient::fetchKey(QString path, QString accessToken)
{
    Result<QByteArray> result = co_await performAuthorizedPost(std::move(path), std::move(accessToken));
    if (!result) {
        co_return result.error();
    }
    const auto object = jsonObject(result.value());
    const auto key = object ? requiredString(*object, "apiKey") : std::nullopt;
    if (!key) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    // Trimmed before the checks, so whitespace around the key neither passes for a key nor reaches
    // a header.
    const QString trimmedKey = trimmed(*key);
    if (trimmedKey.isEmpty()) {
        co_return failure(BackendAuthError::missingAPIKey);
    }
    rememberSecret(trimmedKey);
    // The key goes into the speech services' headers.
    if (!isHeaderSafe(trimmedKey)) {
        co_return failure(BackendAuthError::decodingFailed);
    }
    co_return trimmedKey;
}

// Not a coroutine itself: it hands on fetchKey's task, which owns the path and the token.
QCoro::Task<Result<QString>> BackendAuthClient::fetchAPIKey(QString accessToken)
{
    return fetchKey(QStringLiteral("/api/auth/apikey"), std::move(accessToken));
}

QCoro::Task<Result<QString>> BackendAuthClient::fetchDeepgramKey(QString accessToken)
{
    return fetchKey(QStringLiteral("/api/auth/deepgram-apikey"), std::move(accessToken));
}

}  // namespace vocalith
