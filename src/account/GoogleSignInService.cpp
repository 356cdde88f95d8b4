/*
 * Signs a user in through the browser and turns the callback URL into tokens. authenticate()
 * stores a relay and the expected state, opens the start address and suspends; handleCallbackURL()
 * accepts a URL with the matching scheme and state, and finish() passes the parsed outcome to the
 * relay. The relay lets one outcome through and posts it to the thread that called authenticate(),
 * whose event loop must run for the coroutine to resume. Cancelling, the time limit, a newer
 * sign-in and destruction end the wait along the same path, so a set m_relay is what marks a
 * sign-in as waiting.
 */
#include "account/GoogleSignInService.h"

#include "core/SecretRedaction.h"
#include "core/SystemLog.h"
#include "core/ThreadHop.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrlQuery>

#include <cmath>
#include <coroutine>
#include <utility>

namespace vocalith {

namespace {

const SystemLog& signInLog()
{
    static const SystemLog log(QStringLiteral("GoogleSignInService"));
    return log;
}

// The message is used only for oauthError, whose text comes from the callback; the other cases
// have a fixed text.
QString describe(GoogleSignInError errorCase, const QString& message)
{
    switch (errorCase) {
    case GoogleSignInError::oauthError:
        return message;
    case GoogleSignInError::callbackURLMissing:
        return QStringLiteral("Sign-in did not return a callback URL.");
    case GoogleSignInError::callbackSchemeMissing:
        return QStringLiteral("Google sign-in callback URL scheme is missing.");
    case GoogleSignInError::browserSessionFailedToStart:
        return QStringLiteral("Failed to start Google sign-in browser session.");
    case GoogleSignInError::cancelled:
        return QStringLiteral("Sign-in was cancelled.");
    case GoogleSignInError::missingAccessToken:
        return QStringLiteral("Google sign-in did not return an access token.");
    case GoogleSignInError::missingRefreshToken:
        return QStringLiteral("Google sign-in did not return a refresh token.");
    case GoogleSignInError::unusableToken:
        return QStringLiteral("Google sign-in returned a token that cannot be used.");
    }
    return {};
}

QString schemeOf(const QString& url)
{
    const qsizetype separator = url.indexOf(QLatin1String("://"));
    return separator > 0 ? url.left(separator) : QString();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Collects the raw bytes first and decodes them as UTF-8 together, because one character can span
// several escapes: "%C3%A9" is two bytes but one letter.
std::optional<QString> percentDecoded(QStringView encoded)
{
    const QByteArray bytes = encoded.toUtf8();
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != '%') {
            decoded.append(bytes[i]);
            continue;
        }
        // The bound covers both digits, so "%4" at the end fails without a read past the bytes;
        // "%4A" gives 4 * 16 + 10 = 74, the letter J.
        const int high = i + 2 < bytes.size() ? hexValue(bytes[i + 1]) : -1;
        const int low = high >= 0 ? hexValue(bytes[i + 2]) : -1;
        if (low < 0) {
            return std::nullopt;
        }
        decoded.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a lazy result that is converted on assignment to a QString, so this type
    // must stay spelled out for hasError() to see the errors. Stateless makes a sequence cut short
    // at the end an error too.
    QString text = utf8.decode(decoded);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    return text;
}

// "a=1&&b&c=x=y" gives a as "1", b as empty and c as "x=y", since only the first "=" splits. On
// false the map may already hold earlier items, so the caller must drop it.
bool addItems(QStringView query, QMap<QString, QString>& parameters)
{
    for (const QStringView item : query.split(u'&')) {
        if (item.isEmpty()) {
            continue;
        }
        const qsizetype equals = item.indexOf(u'=');
        const auto name = percentDecoded(equals < 0 ? item : item.left(equals));
        const auto value = equals < 0 ? std::optional<QString>(QString()) : percentDecoded(item.mid(equals + 1));
        if (!name || !value) {
            return false;
        }
        parameters.insert(*name, *value);
    }
    return true;
}

// A decimal number taking the whole text: integer, fraction and exponent forms.
std::optional<double> decimalNumber(const QString& text)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!decimal.match(text).hasMatch()) {
        return std::nullopt;
    }
    // "3.6e3" gives 3600, while "1e999" fits the pattern but overflows and is refused here.
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (!ok || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// Holds the suspended authenticate() until the relay's outcome is posted back to its thread.
struct SignInWait {
    std::optional<Result<GoogleOAuthTokens>> outcome;
    std::coroutine_handle<> handle;
};

// Works in either order: an outcome already there skips the suspension, otherwise the handle is
// left for the posted call to resume. await_resume() moves the outcome out, so a wait can be
// awaited once.
class SignInAwaiter {
public:
    explicit SignInAwaiter(std::shared_ptr<SignInWait> wait) : m_wait(std::move(wait)) {}
    bool await_ready() const { return m_wait->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) const { m_wait->handle = handle; }
    Result<GoogleOAuthTokens> await_resume() const { return std::move(*m_wait->outcome); }

private:
    std::shared_ptr<SignInWait> m_wait;
};

}  // namespace

Error makeGoogleSignInError(GoogleSignInError errorCase, const QString& message)
{
    return Error::make(errorCase, describe(errorCase, message), 0, message);
}

std::optional<QMap<QString, QString>> googleAuthCallbackParameters(const QString& url)
{
    QMap<QString, QString> parameters;
    const qsizetype hash = url.indexOf(QLatin1Char('#'));
    // Cutting at "#" first keeps a "?" inside the fragment from being taken for the start of the
    // query.
    const QStringView beforeFragment = QStringView(url).left(hash < 0 ? url.size() : hash);
    const qsizetype question = beforeFragment.indexOf(u'?');
    if (question >= 0 && !addItems(beforeFragment.mid(question + 1), parameters)) {
        return std::nullopt;
    }
    if (hash >= 0 && !addItems(QStringView(url).mid(hash + 1), parameters)) {
        return std::nullopt;
    }
    return parameters;
}

Result<GoogleOAuthTokens> extractGoogleOAuthTokens(const QString& url)
{
    const auto parameters = googleAuthCallbackParameters(url);
    if (!parameters) {
        // A URL that cannot be read carries no usable callback.
        return makeGoogleSignInError(GoogleSignInError::callbackURLMissing);
    }
    // A reported error wins over any tokens in the same URL.
    const QString error = parameters->value(QStringLiteral("error"));
    if (!error.isEmpty()) {
        QString message = parameters->contains(QStringLiteral("error_description"))
                              ? parameters->value(QStringLiteral("error_description"))
                              : error;
        // The parser keeps "+" because a token may contain one; only this readable text has it
        // turned into a space.
        message.replace(QLatin1Char('+'), QLatin1Char(' '));
        return makeGoogleSignInError(GoogleSignInError::oauthError, message);
    }
    const QString accessToken = parameters->value(QStringLiteral("access_token"));
    if (accessToken.isEmpty()) {
        return makeGoogleSignInError(GoogleSignInError::missingAccessToken);
    }
    const QString refreshToken = parameters->value(QStringLiteral("refresh_token"));
    if (refreshToken.isEmpty()) {
        return makeGoogleSignInError(GoogleSignInError::missingRefreshToken);
    }
    // Registered before the check below, so tokens that are then refused are remembered as secrets
    // too.
    rememberSecret(accessToken);
    rememberSecret(refreshToken);
    // Both travel in headers and the session file later: a control character never gets there.
    if (!isHeaderSafe(accessToken) || !isHeaderSafe(refreshToken)) {
        return makeGoogleSignInError(GoogleSignInError::unusableToken);
    }
    // A missing or non-numeric expires_in leaves the lifetime absent and does not fail the
    // sign-in.
    return GoogleOAuthTokens{accessToken, refreshToken, decimalNumber(parameters->value(QStringLiteral("expires_in")))};
}

GoogleSignInCallbackRelay::GoogleSignInCallbackRelay(Completion complete) : m_complete(std::move(complete)) {}

bool GoogleSignInCallbackRelay::handle(const std::optional<QString>& callbackURL, const std::optional<Error>& error)
{
    if (error) {
        return deliver(*error);
    }
    if (!callbackURL) {
        return deliver(makeGoogleSignInError(GoogleSignInError::callbackURLMissing));
    }
    return deliver(extractGoogleOAuthTokens(*callbackURL));
}

bool GoogleSignInCallbackRelay::deliver(Result<GoogleOAuthTokens> outcome)
{
    {
        // The lock covers only the flag. The completion runs outside it, so one that calls the
        // relay again gets false instead of a deadlock.
        std::lock_guard lock(m_lock);
        if (m_isFinished) {
            return false;
        }
        m_isFinished = true;
    }
    m_complete(std::move(outcome));
    return true;
}

// The 32 bytes become 43 characters without the padding, none of which needs escaping in a query.
QString makeSignInState()
{
    quint32 words[8];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool openInSystemBrowser(const QUrl& url)
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        return QDesktopServices::openUrl(url);
    }
    // True here means that xdg-open was started, not that a page was shown.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

GoogleSignInService::GoogleSignInService(const QString& callbackURL, BrowserOpening openBrowser,
                                         std::chrono::milliseconds timeLimit, QObject* parent)
    : QObject(parent), m_callbackScheme(schemeOf(callbackURL)), m_openBrowser(std::move(openBrowser))
{
    m_timeLimit.setSingleShot(true);
    m_timeLimit.setInterval(timeLimit);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] {
        signInLog().info(u"Sign-in abandoned: no callback within the time limit");
        cancel();
    });
}

GoogleSignInService::~GoogleSignInService()
{
    // The waiting caller still gets its one outcome; it is posted to the caller's thread.
    cancel();
}

void GoogleSignInService::finish(Result<GoogleOAuthTokens> outcome)
{
    m_timeLimit.stop();
    // The members are cleared before delivery, so code reached from the completion finds no
    // sign-in waiting. When none waits nothing is delivered, which lets cancel() be called while
    // idle.
    const std::shared_ptr<GoogleSignInCallbackRelay> relay = std::move(m_relay);
    m_relay.reset();
    m_expectedState.clear();
    if (relay) {
        relay->deliver(std::move(outcome));
    }
}

void GoogleSignInService::cancel()
{
    finish(makeGoogleSignInError(GoogleSignInError::cancelled));
}

bool GoogleSignInService::handleCallbackURL(const QString& url)
{
    if (!m_relay) {
        signInLog().info(u"Ignored a sign-in callback: no sign-in is waiting");
        return false;
    }
    if (schemeOf(url).compare(m_callbackScheme, Qt::CaseInsensitive) != 0) {
        signInLog().info(u"Ignored a URL that is not a sign-in callback");
        return false;
    }
    // A malformed URL yields an empty state and is refused below. A callback that reports an error
    // needs the right state as well.
    const auto parameters = googleAuthCallbackParameters(url);
    const QString state = parameters ? parameters->value(QStringLiteral("state")) : QString();
    // Compared whole and in fixed time; the waiting sign-in goes on waiting for its own callback.
    const QByteArray expected = m_expectedState.toUtf8();
    const QByteArray given = state.toUtf8();
    // Unequal lengths start at 1, and a differing pair of bytes sets bits that are never cleared
    // again ("a" ^ "c" is 2), so the loop has no early exit at the first mismatch.
    unsigned char difference = expected.size() == given.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size() && i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
    }
    if (expected.isEmpty() || difference != 0) {
        signInLog().error(state.isEmpty() ? u"Refused a sign-in callback that carries no state"
                                          : u"Refused a sign-in callback for another or an earlier sign-in");
        return false;
    }
    finish(extractGoogleOAuthTokens(url));
    return true;
}

QCoro::Task<Result<GoogleOAuthTokens>> GoogleSignInService::authenticate(QUrl startURL)
{
    if (m_callbackScheme.isEmpty()) {
        co_return makeGoogleSignInError(GoogleSignInError::callbackSchemeMissing);
    }
    if (m_relay) {
        signInLog().info(u"A new sign-in replaces the one that was waiting");
        // Must come before the new relay and state are stored, because cancel() clears both.
        cancel();
    }
    auto wait = std::make_shared<SignInWait>();
    QObject* caller = currentThreadContext();
    auto relay = std::make_shared<GoogleSignInCallbackRelay>([wait, caller](Result<GoogleOAuthTokens> outcome) {
        // Queued even on the same thread, so the coroutine resumes from the event loop and never
        // from within finish() or the destructor.
        QMetaObject::invokeMethod(
            caller,
            [wait, outcome = std::move(outcome)]() mutable {
                wait->outcome = std::move(outcome);
                // Without a handle authenticate() has not suspended yet, as when the browser
                // opener runs an event loop; it then finds the outcome ready. The handle is
                // cleared before resuming so that it cannot be resumed twice.
                if (wait->handle) {
                    std::exchange(wait->handle, {}).resume();
                }
            },
            Qt::QueuedConnection);
    });
    m_relay = relay;
    // The attempt's state goes out in the start address; the backend carries it to the callback.
    QUrlQuery query(startURL);
    // Fully decoded, because handleCallbackURL() compares it with a decoded value.
    m_expectedState = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (m_expectedState.isEmpty()) {
        m_expectedState = makeSignInState();
        query.addQueryItem(QStringLiteral("state"), m_expectedState);
        startURL.setQuery(query);
    }
    const QString scheme = startURL.scheme().toLower();
    const bool isWebPage = startURL.isValid() && (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
    if (isWebPage && m_openBrowser && m_openBrowser(startURL)) {
        m_timeLimit.start();
    } else {
        signInLog().error(u"Could not open the sign-in page in a browser");
        // Events run by the opener may have cancelled or replaced this attempt; finish() would
        // then end the newer one.
        if (m_relay == relay) {
            finish(makeGoogleSignInError(GoogleSignInError::browserSessionFailedToStart));
        }
    }
    co_return co_await SignInAwaiter(wait);
}

}  // namespace vocalith
