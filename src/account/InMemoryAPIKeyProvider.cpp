#include "account/InMemoryAPIKeyProvider.h"

namespace vocalith {

InMemoryAPIKeyProvider& InMemoryAPIKeyProvider::shared()
{
    static InMemoryAPIKeyProvider instance;
    return instance;
}

QString InMemoryAPIKeyProvider::currentAPIKey() const
{
    std::lock_guard lock(m_lock);
    return m_key;
}

void InMemoryAPIKeyProvider::setKey(const QString& key)
{
    std::lock_guard lock(m_lock);
    m_key = key;
}

}  // namespace vocalith
