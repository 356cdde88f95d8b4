#include "account/InMemoryKeyStore.h"

namespace vocalith {

QString InMemoryKeyStore::key() const
{
    std::lock_guard lock(m_lock);
    return m_key;
}

void InMemoryKeyStore::setKey(const QString& key)
{
    std::lock_guard lock(m_lock);
    m_key = key;
}

}  // namespace vocalith
