// The sign-in callback URL the browser hands back: any text is read without a crash, and the
// tokens taken from it are the parameters it carries.
#include "FuzzSupport.h"
#include "account/GoogleSignInService.h"

#include <cmath>

using namespace vocalith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QString url = QString::fromUtf8(fuzz::bytesOf(data, size));
    const std::optional<QMap<QString, QString>> parameters = googleAuthCallbackParameters(url);
    const Result<GoogleOAuthTokens> tokens = extractGoogleOAuthTokens(url);
    if (tokens) {
        FUZZ_CHECK(parameters.has_value());
        FUZZ_CHECK(!tokens.value().accessToken.isEmpty() && !tokens.value().refreshToken.isEmpty());
        FUZZ_CHECK(parameters->value(QStringLiteral("access_token")) == tokens.value().accessToken);
        FUZZ_CHECK(parameters->value(QStringLiteral("refresh_token")) == tokens.value().refreshToken);
        FUZZ_CHECK(!tokens.value().expiresIn || std::isfinite(*tokens.value().expiresIn));
    } else {
        FUZZ_CHECK(tokens.error().isDomain<GoogleSignInError>());
    }
    return 0;
}
