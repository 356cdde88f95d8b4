#pragma once

#include "account/InMemoryKeyStore.h"
#include "core/CredentialInterfaces.h"

namespace vocalith {

// The Deepgram key of the current sign-in.
class DeepgramKeyStore final : public InMemoryKeyStore, public DeepgramKeyProviding {
public:
    static DeepgramKeyStore& shared();

    QString currentDeepgramKey() const override { return key(); }
    QString deepgramKeyFor(const QUrl& origin) const override { return keyFor(origin, deepgramServiceOrigin()); }
};

}  // namespace vocalith
