#include "account/InMemoryKeyStore.h"

#include "core/SecretRedaction.h"

namespace vocalith {

QString InMemoryKeyStore::key() const
{
    std::lock_guard lock(m_lock);
    return m_key;
}

void InMemoryKeyStore::setKey(const QString& key)
{
    rememberSecret(key);
    std::lock_guard lock(m_lock);
    m_key = key;
}

}  // namespace vocalith
