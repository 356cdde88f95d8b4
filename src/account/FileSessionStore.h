#pragma once

#include "core/AccountInterfaces.h"

#include <QByteArray>
#include <QString>

#include <mutex>
#include <optional>

namespace vocalith {

enum class SessionStoreError { writeFailed, encodingFailed, decodingFailed, unsafeFile };
template <> struct ErrorDomainOf<SessionStoreError> {
    static constexpr const char* name = "SessionStoreError";
    static constexpr ErrorCategory category = ErrorCategory::account;
};

// The signed-in session, kept in one small JSON file readable by its owner only. Every load
// reads the file again; every save replaces it whole, so a reader never sees half a file.
//
// A file that is not the user's own, that others may read or write, that is a symbolic link or
// not a regular file, or that is larger than maxFileSize is not read: the load fails with
// unsafeFile, says why, and leaves the file where it is for the user to look at. The first load
// removes the temporaries a save that was cut short left beside the file.
class FileSessionStore : public SessionStoring {
public:
    static FileSessionStore& shared();

    // `directory` defaults to $XDG_DATA_HOME/Vocalith (~/.local/share/Vocalith).
    explicit FileSessionStore(std::optional<QString> directory = std::nullopt,
                              const QString& filename = QStringLiteral("session.json"));

    Result<std::optional<AuthSession>> loadSession() override;
    Result<void> saveSession(const AuthSession& session) override;
    Result<void> clearSession() override;

    const QString& filePath() const { return m_filePath; }

    // The file's bytes for a session; absent when it cannot be expressed (no valid expiry).
    static std::optional<QByteArray> encode(const AuthSession& session);
    static std::optional<AuthSession> decode(const QByteArray& bytes);

    static constexpr qint64 maxFileSize = 64 * 1024;

private:
    void removeStaleTemporaries();

    QString m_filePath;
    std::mutex m_lock;
    bool m_sweptTemporaries = false;
};

// $XDG_DATA_HOME/Vocalith, or ~/.local/share/Vocalith when the variable is unset or relative.
QString defaultSessionDirectory();

}  // namespace vocalith
