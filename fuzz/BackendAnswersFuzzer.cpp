// The backend's answers to each of its calls, with any status and body: no crash, a failure
// is one of the client's errors, and a session it accepts can be stored.
#include "FuzzSupport.h"
#include "account/BackendAuthClient.h"
#include "account/FileSessionStore.h"

using namespace vocalith;

// Turns one input into one canned HTTP answer and one client call. The first three bytes choose
// the call, the status and whether the answer counts as HTTP; the rest is the body. The session
// returns that answer to every request, and the error message parser also gets the body whichever
// call was made.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    fuzz::Input input(data, size);
    // An empty input reads as zeros: call 0, status 200, HTTP, no body.
    const std::uint8_t call = input.byte();
    auto session = std::make_shared<fuzz::AnsweringSession>();
    // For example, byte 160 is past the success range and gives 160 % 12 = 4, status 429.
    session->response.statusCode = fuzz::statusFrom(input.byte());
    session->response.isHTTP = input.byte() != 0xFF;
    session->response.body = input.rest();
    BackendAuthClient client(QUrl(QStringLiteral("https://backend.invalid/api")), session);

    auto checkSession = [](const Result<AuthSession>& result) {
        if (result) {
            FUZZ_CHECK(FileSessionStore::encode(result.value()).has_value());
        }
    };
    // The remainder maps every byte to a call, so 7 selects case 2, the refresh.
    switch (call % 5) {
    case 0: {
        const Result<QUrl> url =
            fuzz::resultOf(client.beginGoogleSignIn(QStringLiteral("device"), QStringLiteral("1")));
        FUZZ_CHECK(!url || url.value().isValid());
        break;
    }
    case 1:
        checkSession(fuzz::resultOf(client.completeGoogleSignIn(
            GoogleOAuthTokens{QStringLiteral("access"), QStringLiteral("refresh"), 3600.0}, QStringLiteral("device"))));
        break;
    case 2:
        checkSession(fuzz::resultOf(client.refreshSession(QStringLiteral("refresh"))));
        break;
    case 3: {
        const Result<QString> key = fuzz::resultOf(client.fetchAPIKey(QStringLiteral("access")));
        // A key that is reported as fetched must not be empty; an error passes.
        FUZZ_CHECK(!key || !key.value().isEmpty());
        break;
    }
    case 4: {
        const Result<QString> key = fuzz::resultOf(client.fetchDeepgramKey(QStringLiteral("access")));
        FUZZ_CHECK(!key || !key.value().isEmpty());
        break;
    }
    }
    (void)BackendAuthClient::parseErrorMessage(session->response.body);
    return 0;
}
