/*
 * Keeps one sign-in session as a small JSON file that only its owner can read. Saving writes a
 * complete temporary file beside the target and renames it into place, so a reader finds the old
 * session or the new one, never a part. Loading checks the file both before and after opening it,
 * reads a bounded amount and decodes it strictly. Load, save and clear hold the same lock
 * throughout their file work, which orders threads using one store but not other processes.
 */
#include "account/FileSessionStore.h"

#include "core/SecretRedaction.h"
#include "core/XdgBaseDirectory.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimeZone>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalith {

namespace {

// The quoted T and Z are literal text, so the Z is true only because encode converts to UTC first.
// Fractions are dropped: 12:00:00.750 is stored as 12:00:00.
constexpr const char* expiryFormat = "yyyy-MM-dd'T'HH:mm:ss'Z'";

QString systemMessage(int error)
{
    return qt_error_string(error);
}

Error writeFailed(const QString& message)
{
    return Error::make(SessionStoreError::writeFailed, QStringLiteral("Failed to write session file: ") + message, 0,
                       message);
}

Error fileError(const QString& description)
{
    return Error::make(GenericError::file, description);
}

// Creates `path` and any missing parents, each owner-only; folders that exist are left as they are.
bool makeOwnerOnlyPath(const QString& path, int& error)
{
    struct stat info {};
    // stat follows links, so a symbolic link to a folder is accepted as a folder.
    if (::stat(QFile::encodeName(path).constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return true;
        }
        error = ENOTDIR;
        return false;
    }
    const QString parent = QFileInfo(path).path();
    // The recursion ends at the first folder that exists, or at a path that is its own parent,
    // such as "/".
    if (parent != path && !makeOwnerOnlyPath(parent, error)) {
        return false;
    }
    // EEXIST is no failure: another process may have made the folder since the stat above.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return false;
    }
    return true;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped: if 200 of 300
// bytes are taken, the next call offers the last 100. On failure errno is left for the caller.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace

QString defaultSessionDirectory()
{
    return xdgBaseDirectory("XDG_DATA_HOME", ".local/share") + QStringLiteral("/Vocalith");
}

FileSessionStore& FileSessionStore::shared()
{
    static FileSessionStore instance;
    return instance;
}

FileSessionStore::FileSessionStore(std::optional<QString> directory, const QString& filename)
    : m_filePath(QDir(directory.value_or(defaultSessionDirectory())).filePath(filename))
{
}

std::optional<QByteArray> FileSessionStore::encode(const AuthSession& session)
{
    const QDateTime expiry = session.expiresAt.toUTC();
    // decode accepts only four-digit years, so a date outside 1 to 9999 is refused here instead of
    // producing a file that could not be loaded.
    if (!expiry.isValid() || expiry.date().year() < 1 || expiry.date().year() > 9999) {
        return std::nullopt;
    }
    const QJsonObject object{
        {QStringLiteral("accessToken"), session.accessToken},
        {QStringLiteral("refreshToken"), session.refreshToken},
        {QStringLiteral("expiresAt"), expiry.toString(QLatin1String(expiryFormat))},
        {QStringLiteral("userId"), session.userId},
        {QStringLiteral("email"), session.email},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Either every member is present as a string or nothing is returned. Unknown members are ignored,
// and all but expiresAt may be empty.
std::optional<AuthSession> FileSessionStore::decode(const QByteArray& bytes)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    for (const char* name : {"accessToken", "refreshToken", "expiresAt", "userId", "email"}) {
        if (!object.value(QLatin1String(name)).isString()) {
            return std::nullopt;
        }
    }
    // Whole seconds in UTC only: a fraction, an offset or a number does not load.
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    const QString expiryText = object.value(QLatin1String("expiresAt")).toString();
    if (!stamp.match(expiryText).hasMatch()) {
        return std::nullopt;
    }
    // The pattern checks only the shape: "2024-02-30T10:00:00Z" matches it and is turned down here
    // as no real date. The date is the first 10 characters and the time the 8 from index 11, past
    // the T.
    const QDate date = QDate::fromString(expiryText.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(expiryText.mid(11, 8), QStringLiteral("HH:mm:ss"));
    if (!date.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    const QDateTime expiry(date, time, QTimeZone::utc());
    for (const char* name : {"accessToken", "refreshToken"}) {
        const QString token = object.value(QLatin1String(name)).toString();
        rememberSecret(token);
        // Tokens go into headers: one with a control character is no token of ours.
        if (!token.isEmpty() && !isHeaderSafe(token)) {
            return std::nullopt;
        }
    }
    return AuthSession{
        object.value(QLatin1String("accessToken")).toString(), object.value(QLatin1String("refreshToken")).toString(),
        expiry, object.value(QLatin1String("userId")).toString(), object.value(QLatin1String("email")).toString()};
}

void FileSessionStore::removeStaleTemporaries()
{
    // Only names a save makes: "." + the file's name + "." + six characters of mkstemp.
    const QFileInfo file(m_filePath);
    const QString prefix = QStringLiteral(".") + file.fileName() + QStringLiteral(".");
    // The Hidden filter is needed because the names start with a dot; each question mark stands
    // for exactly one character.
    const QStringList leftovers =
        QDir(file.path()).entryList({prefix + QStringLiteral("??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : leftovers) {
        ::unlink(QFile::encodeName(file.path() + QLatin1Char('/') + name).constData());
    }
}

// No file is a success with an empty value, meaning nobody is signed in; a file that is refused,
// unreadable or undecodable is an error and stays in place.
Result<std::optional<AuthSession>> FileSessionStore::loadSession()
{
    std::lock_guard lock(m_lock);
    // Done once per store and under the lock, so the sweep cannot remove the temporary file of a
    // save running in the same store.
    if (!m_sweptTemporaries) {
        m_sweptTemporaries = true;
        removeStaleTemporaries();
    }
    const QByteArray path = QFile::encodeName(m_filePath);
    struct stat info {};
    // lstat looks at the link itself, where stat would report on its target and hide it from the
    // check.
    if (::lstat(path.constData(), &info) != 0) {
        if (errno == ENOENT) {
            return std::optional<AuthSession>();
        }
        return fileError(QStringLiteral("Failed to read session file: ") + systemMessage(errno));
    }
    // Only a small regular file of our own, kept from others, is read: a link may lead
    // anywhere, a pipe would block, a file others can write may hold their session.
    const auto unsafe = [this](const QString& why) {
        return Error::make(SessionStoreError::unsafeFile,
                           QStringLiteral("The session file %1 was not read: %2. It was left as it is; remove it "
                                          "and sign in again.")
                               .arg(m_filePath, why));
    };
    // Used twice, on the path and then on the opened descriptor, since the file may be swapped
    // between the two.
    const auto check = [&](const struct stat& found) -> std::optional<Error> {
        if (S_ISLNK(found.st_mode)) {
            return unsafe(QStringLiteral("it is a symbolic link"));
        }
        if (!S_ISREG(found.st_mode)) {
            return unsafe(QStringLiteral("it is not a regular file"));
        }
        if (found.st_uid != ::geteuid()) {
            return unsafe(QStringLiteral("it belongs to another user"));
        }
        // 077 covers the group's and others' permissions: 0644 leaves 044 and is refused, while
        // 0600 and 0400 leave nothing and pass.
        if ((found.st_mode & 077) != 0) {
            return unsafe(QStringLiteral("others may read or change it (mode %1, 0600 expected)")
                              .arg(found.st_mode & 07777, 4, 8, QLatin1Char('0')));
        }
        if (found.st_size > maxFileSize) {
            return unsafe(QStringLiteral("it is larger than %1 KiB").arg(maxFileSize / 1024));
        }
        return std::nullopt;
    };
    if (auto refused = check(info)) {
        return *refused;
    }
    // O_NOFOLLOW fails on a link put there since the check, O_NONBLOCK keeps the open from waiting
    // on a pipe, and O_CLOEXEC keeps the descriptor out of programs started later.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fileError(QStringLiteral("Failed to read session file: ") + systemMessage(errno));
    }
    QByteArray bytes;
    // Kept apart from errno, which the close below may overwrite.
    int readError = 0;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        readError = errno;
    } else if (auto refused = check(opened)) {
        ::close(fd);
        return *refused;
    } else {
        char buffer[4096];
        // Read no further than the bound, even if the file grew after the check.
        while (bytes.size() <= maxFileSize) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                readError = errno;
                break;
            }
            if (got == 0) {
                break;
            }
            bytes.append(buffer, got);
        }
    }
    ::close(fd);
    if (readError != 0) {
        return fileError(QStringLiteral("Failed to read session file: ") + systemMessage(readError));
    }
    // The loop can overshoot the bound by up to one buffer, 4096 bytes, which is how a file that
    // grew is noticed and refused instead of being decoded cut short.
    if (bytes.size() > maxFileSize) {
        return unsafe(QStringLiteral("it is larger than %1 KiB").arg(maxFileSize / 1024));
    }
    auto session = decode(bytes);
    if (!session) {
        return Error::make(SessionStoreError::decodingFailed, QStringLiteral("Failed to decode auth session."));
    }
    return std::optional<AuthSession>(std::move(*session));
}

Result<void> FileSessionStore::saveSession(const AuthSession& session)
{
    // Encoded before anything on disk is touched, so a session that cannot be written leaves the
    // stored one alone.
    const auto bytes = encode(session);
    if (!bytes) {
        return Error::make(SessionStoreError::encodingFailed, QStringLiteral("Failed to encode auth session."));
    }
    std::lock_guard lock(m_lock);
    const QString directory = QFileInfo(m_filePath).path();
    int error = 0;
    if (!makeOwnerOnlyPath(directory, error)) {
        return writeFailed(systemMessage(error));
    }
    // mkstemp creates the file owner-only, so the tokens are never readable by others, not
    // even for a moment; rename then replaces whatever stood at the path (a link included).
    QByteArray temporary = QFile::encodeName(directory + QStringLiteral("/.") + QFileInfo(m_filePath).fileName() +
                                             QStringLiteral(".XXXXXX"));
    // The call replaces the X characters in place, so temporary then holds the real name for
    // rename and unlink. It lies in the target's folder because rename cannot cross file systems.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return writeFailed(systemMessage(errno));
    }
    // The data is synced before the rename, so that after a crash the final name does not point to
    // unwritten content. The chain stops at the first failure, which leaves that step's errno for
    // the next line.
    bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, *bytes) && ::fsync(fd) == 0;
    error = written ? 0 : errno;
    // close can report a late write error, which also fails the save; an earlier error is kept in
    // preference to it.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.constData(), QFile::encodeName(m_filePath).constData()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.constData());
        return writeFailed(systemMessage(error));
    }
    // Syncing the folder makes the rename itself last through a power loss. Failure here is
    // ignored, as the new file is already in place.
    const int directoryFd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    return {};
}

Result<void> FileSessionStore::clearSession()
{
    std::lock_guard lock(m_lock);
    // A file that is already gone counts as cleared. For a link, unlink removes the link and not
    // its target.
    if (::unlink(QFile::encodeName(m_filePath).constData()) != 0 && errno != ENOENT) {
        return fileError(QStringLiteral("Failed to remove session file: ") + systemMessage(errno));
    }
    return {};
}

}  // namespace vocalith
