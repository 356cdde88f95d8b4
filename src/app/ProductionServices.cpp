#include "ProductionServices.h"

#include "BackendAuthClient.h"
#include "DeepgramKeyStore.h"
#include "DeviceIdentityStore.h"
#include "FileSessionStore.h"
#include "GoogleSignInService.h"
#include "InMemoryAPIKeyProvider.h"
#include "NetworkHTTPSession.h"
#include "OpenAIEditClient.h"

namespace vocalith {

namespace {

// NetworkHTTPSession::shared() lives for the process; the clients only borrow it.
std::shared_ptr<HTTPSession> sharedHTTPSession()
{
    return std::shared_ptr<HTTPSession>(&NetworkHTTPSession::shared(), [](HTTPSession*) {});
}

}  // namespace

void fillProductionDependencies(MenuBarDependencies& d)
{
    if (!d.inMemoryKeyProvider) {
        d.inMemoryKeyProvider = &InMemoryAPIKeyProvider::shared();
    }
    if (!d.deepgramKeyStore) {
        d.deepgramKeyStore = &DeepgramKeyStore::shared();
    }
    if (!d.deviceIdentity) {
        d.deviceIdentity = &DeviceIdentityStore::shared();
    }
    if (!d.backendAuthClient) {
        d.backendAuthClient = std::make_shared<BackendAuthClient>(backendBaseURL(), sharedHTTPSession());
    }
    if (!d.sessionStore) {
        d.sessionStore = std::shared_ptr<SessionStoring>(&FileSessionStore::shared(), [](SessionStoring*) {});
    }
    if (!d.googleSignInService) {
        auto service = std::make_shared<GoogleSignInService>(QStringLiteral("vocalith://auth/callback"));
        std::weak_ptr<GoogleSignInService> weak = service;
        d.googleSignInService = service;
        d.cancelGoogleSignIn = [weak] {
            if (auto s = weak.lock()) {
                s->cancel();
            }
        };
        d.callbackURLHandler = [weak](const QString& url) {
            if (auto s = weak.lock()) {
                s->handleCallbackURL(url);
            }
        };
    }
    if (!d.freshServices) {
        d.freshServices = [](CoordinatorAssembly& a) {
            if (!a.textEditor) {
                a.textEditor = std::make_shared<OpenAIEditClient>(a.config, NetworkHTTPSession::shared());
            }
        };
    }
}

bool isSignInCancellation(const Error& error)
{
    return error.is(GoogleSignInError::cancelled);
}

}  // namespace vocalith
