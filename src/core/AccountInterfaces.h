/*
 * Abstract interfaces for signing in and keeping the session. Their types form a chain:
 * beginGoogleSignIn yields a URL, authenticate turns a start URL into OAuth tokens,
 * completeGoogleSignIn turns such tokens into an AuthSession, and saveSession takes one to store.
 */
#pragma once

#include "core/AccountRecords.h"
#include "core/Result.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace vocalith {

class BackendAuthenticating {
public:
    virtual ~BackendAuthenticating() = default;
    // Arguments are passed by value so that a coroutine keeps its own copies while suspended.
    virtual QCoro::Task<Result<QUrl>> beginGoogleSignIn(QString deviceID, QString appVersion) = 0;
    virtual QCoro::Task<Result<AuthSession>> completeGoogleSignIn(GoogleOAuthTokens oauthTokens, QString deviceID) = 0;
    virtual QCoro::Task<Result<AuthSession>> refreshSession(QString refreshToken) = 0;
    virtual QCoro::Task<Result<QString>> fetchAPIKey(QString accessToken) = 0;
    virtual QCoro::Task<Result<QString>> fetchDeepgramKey(QString accessToken) = 0;
};

class SessionStoring {
public:
    virtual ~SessionStoring() = default;
    // The optional inside the Result tells "no session" apart from a failed load.
    virtual Result<std::optional<AuthSession>> loadSession() = 0;
    virtual Result<void> saveSession(const AuthSession& session) = 0;
    virtual Result<void> clearSession() = 0;
};

class GoogleSignInProviding {
public:
    virtual ~GoogleSignInProviding() = default;
    virtual QCoro::Task<Result<GoogleOAuthTokens>> authenticate(QUrl startURL) = 0;
};

}  // namespace vocalith
