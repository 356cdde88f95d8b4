#pragma once

#include "account/InMemoryKeyStore.h"
#include "core/CredentialInterfaces.h"

namespace vocalith {

// The OpenAI key of the current sign-in.
class InMemoryAPIKeyProvider final : public InMemoryKeyStore, public APIKeyProviding {
public:
    static InMemoryAPIKeyProvider& shared();

    QString currentAPIKey() const override { return key(); }
    QString apiKeyFor(const QUrl& origin) const override { return keyFor(origin, openAIServiceOrigin()); }
};

}  // namespace vocalith
