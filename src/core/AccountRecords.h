#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace vocalith {

// The backend's session: tokens, expiry and who is signed in.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QDateTime expiresAt;
    QString userId;
    QString email;

    friend bool operator==(const AuthSession&, const AuthSession&) = default;
};

// Tokens handed back by the browser sign-in.
struct GoogleOAuthTokens {
    QString accessToken;
    QString refreshToken;
    std::optional<double> expiresIn;

    friend bool operator==(const GoogleOAuthTokens&, const GoogleOAuthTokens&) = default;
};

}  // namespace vocalith
