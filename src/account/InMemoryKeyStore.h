#pragma once

#include <QString>

#include <array>
#include <mutex>
#include <optional>

namespace vocalith {

// A provider's key, held in memory only ("" when none), from up to three places; the key in use
// is the first that has one, in this order: the signed-in account's, the keyring's, the
// environment's. Any thread may read or replace them.
class InMemoryKeyStore {
public:
    enum class Source { account, keyring, environment };

    QString key() const;
    std::optional<Source> source() const;  // where key() comes from; none without a key
    QString key(Source source) const;
    // The signed-in account's key.
    void setKey(const QString& key) { setKey(Source::account, key); }
    void setKey(Source source, const QString& key);

private:
    mutable std::mutex m_lock;
    std::array<QString, 3> m_keys;
};

}  // namespace vocalith
