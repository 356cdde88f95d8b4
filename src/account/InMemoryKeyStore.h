#pragma once

#include "core/KeyRouting.h"

#include <QString>
#include <QUrl>

#include <array>
#include <mutex>
#include <optional>

namespace vocalith {

// A provider's key, held in memory only ("" when none), from up to three places; the key in use
// is the first that has one, in this order: the signed-in account's, the keyring's, the
// environment's. Any thread may read or replace them.
class InMemoryKeyStore {
public:
    using Source = KeySource;

    QString key() const;
    std::optional<Source> source() const;  // where key() comes from; none without a key
    QString key(Source source) const;
    // The key a request to `origin` carries, "" for none: the first there is that routeKey lets
    // go there (`serviceOrigin`: the service's own).
    QString keyFor(const QUrl& origin, const QUrl& serviceOrigin) const;
    // The signed-in account's key.
    void setKey(const QString& key) { setKey(Source::account, key); }
    void setKey(Source source, const QString& key);

private:
    mutable std::mutex m_lock;
    std::array<QString, 3> m_keys;
};

}  // namespace vocalith
