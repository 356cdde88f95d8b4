#pragma once

#include "core/AccountInterfaces.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalith {

enum class GoogleSignInError {
    oauthError,
    callbackURLMissing,
    callbackSchemeMissing,
    browserSessionFailedToStart,
    cancelled,
    missingAccessToken,
    missingRefreshToken,
    unusableToken,
};
template <> struct ErrorDomainOf<GoogleSignInError> {
    static constexpr const char* name = "GoogleSignInError";
    static constexpr ErrorCategory category = ErrorCategory::account;
};

Error makeGoogleSignInError(GoogleSignInError errorCase, const QString& message = {});

// The callback's parameters, query first and then fragment (a later name wins), with
// percent-escapes decoded and "+" kept. Absent when the URL is malformed: a bad
// percent-escape, or an escape that does not decode to UTF-8.
std::optional<QMap<QString, QString>> googleAuthCallbackParameters(const QString& url);
Result<GoogleOAuthTokens> extractGoogleOAuthTokens(const QString& url);

// Delivers the outcome of one browser sign-in exactly once; any thread may report.
class GoogleSignInCallbackRelay {
public:
    using Completion = std::function<void(Result<GoogleOAuthTokens>)>;

    explicit GoogleSignInCallbackRelay(Completion complete);

    // `callbackURL` absent with no error means the browser came back without a URL.
    // True when this call delivered the outcome, false when one had been delivered before.
    bool handle(const std::optional<QString>& callbackURL, const std::optional<Error>& error);
    bool deliver(Result<GoogleOAuthTokens> outcome);

private:
    std::mutex m_lock;
    bool m_isFinished = false;
    Completion m_complete;
};

// Opens a web page in the user's browser; false when no browser could be started.
using BrowserOpening = std::function<bool(const QUrl&)>;
// QDesktopServices under a GUI application, otherwise xdg-open.
bool openInSystemBrowser(const QUrl& url);

// Browser sign-in: the start address opens in the system browser, and the sign-in ends when
// the browser hands the callback URL back (through `vocalith URL` and the instance channel,
// wired to handleCallbackURL), when the user cancels, or after the time limit. Lives on the
// main thread.
//
// Each attempt is bound to its callback: the start address carries a "state" parameter made
// for the attempt (or the one the backend already put there), and only a callback that brings
// the same value back ends it. A callback for another or an earlier attempt, or one that comes
// while none waits, is refused and leaves the waiting attempt as it was.
class GoogleSignInService : public QObject, public GoogleSignInProviding {
    Q_OBJECT

public:
    static constexpr std::chrono::minutes defaultTimeLimit{10};

    explicit GoogleSignInService(const QString& callbackURL, BrowserOpening openBrowser = openInSystemBrowser,
                                 std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject* parent = nullptr);
    ~GoogleSignInService() override;

    // A second call while one waits cancels the first.
    QCoro::Task<Result<GoogleOAuthTokens>> authenticate(QUrl startURL) override;

    const QString& callbackScheme() const { return m_callbackScheme; }
    bool isWaiting() const { return m_relay != nullptr; }

public slots:
    // True when a sign-in this process started was waiting and the URL, carrying its state,
    // ended it. Otherwise the URL is refused (and logged without its parameters).
    bool handleCallbackURL(const QString& url);
    // Abandons the waiting sign-in, which then ends as cancelled.
    void cancel();

private:
    void finish(Result<GoogleOAuthTokens> outcome);

    QString m_callbackScheme;
    BrowserOpening m_openBrowser;
    QTimer m_timeLimit;
    std::shared_ptr<GoogleSignInCallbackRelay> m_relay;
    QString m_expectedState;
};

// A fresh value for an attempt's "state": 32 random bytes from the system's generator, in
// URL-safe base64.
QString makeSignInState();

}  // namespace vocalith
