#pragma once

#include <QString>

#include <mutex>

namespace vocalith {

// A key of the current sign-in, held in memory only ("" when none); any thread may read or
// replace it.
class InMemoryKeyStore {
public:
    QString key() const;
    void setKey(const QString& key);

private:
    mutable std::mutex m_lock;
    QString m_key;
};

}  // namespace vocalith
