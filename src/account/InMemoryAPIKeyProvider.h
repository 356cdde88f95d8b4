#pragma once

#include "core/CredentialInterfaces.h"

#include <mutex>

namespace vocalith {

// The OpenAI key of the current sign-in; memory only, "" when none.
class InMemoryAPIKeyProvider : public APIKeyProviding {
public:
    static InMemoryAPIKeyProvider& shared();

    QString currentAPIKey() const override;
    void setKey(const QString& key);

private:
    mutable std::mutex m_lock;
    QString m_key;
};

}  // namespace vocalith
