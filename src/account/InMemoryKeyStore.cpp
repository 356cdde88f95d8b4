/*
 * Keeps one key per source under a lock. A Source value doubles as the array index, so the enum's
 * order is the order of preference and its values must stay within the three slots.
 */
#include "account/InMemoryKeyStore.h"

#include "core/SecretRedaction.h"

namespace vocalith {

QString InMemoryKeyStore::key() const
{
    std::lock_guard lock(m_lock);
    for (const QString& key : m_keys) {
        if (!key.isEmpty()) {
            return key;
        }
    }
    return {};
}

std::optional<InMemoryKeyStore::Source> InMemoryKeyStore::source() const
{
    std::lock_guard lock(m_lock);
    for (size_t i = 0; i < m_keys.size(); ++i) {
        if (!m_keys[i].isEmpty()) {
            return static_cast<Source>(i);
        }
    }
    return std::nullopt;
}

QString InMemoryKeyStore::key(Source source) const
{
    std::lock_guard lock(m_lock);
    return m_keys[static_cast<size_t>(source)];
}

// A key that routeKey refuses for this origin is skipped, so a later source may supply the result
// even when key() returns an earlier one.
QString InMemoryKeyStore::keyFor(const QUrl& origin, const QUrl& serviceOrigin) const
{
    std::lock_guard lock(m_lock);
    for (size_t i = 0; i < m_keys.size(); ++i) {
        if (!m_keys[i].isEmpty() &&
            routeKey(origin, serviceOrigin, static_cast<Source>(i)).verdict == KeyRoute::Verdict::send) {
            return m_keys[i];
        }
    }
    return {};
}

void InMemoryKeyStore::setKey(Source source, const QString& key)
{
    // Registered before it is stored, so no reader obtains a key not yet remembered.
    rememberSecret(key);
    std::lock_guard lock(m_lock);
    m_keys[static_cast<size_t>(source)] = key;
}

}  // namespace vocalith
