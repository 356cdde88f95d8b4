#include "account/DeepgramKeyStore.h"

namespace vocalith {

DeepgramKeyStore& DeepgramKeyStore::shared()
{
    static DeepgramKeyStore instance;
    return instance;
}

QString DeepgramKeyStore::currentDeepgramKey() const
{
    std::lock_guard lock(m_lock);
    return m_key;
}

void DeepgramKeyStore::setKey(const QString& key)
{
    std::lock_guard lock(m_lock);
    m_key = key;
}

}  // namespace vocalith
