#pragma once

#include "core/CredentialInterfaces.h"

#include <mutex>

namespace vocalith {

// The Deepgram key of the current sign-in; memory only, "" when none.
class DeepgramKeyStore : public DeepgramKeyProviding {
public:
    static DeepgramKeyStore& shared();

    QString currentDeepgramKey() const override;
    void setKey(const QString& key);

private:
    mutable std::mutex m_lock;
    QString m_key;
};

}  // namespace vocalith
