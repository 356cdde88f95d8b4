/*
 * Appends records to a log file and rewrites the file when it would grow too big. append() makes
 * the folder, looks at what lies at the path, and then takes one of two ways: a plain write to the
 * end of the existing file, or replaceWith(), which builds a complete new file and renames it into
 * place. The second way serves both the first record and trimming, where newestRecords() picks
 * what stays. errno is saved before later calls can change it, as it becomes the reason returned.
 */
#include "core/OwnerOnlyLogFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalith {

namespace {

QString systemMessage(int error)
{
    return qt_error_string(error);
}

// write() may take fewer bytes than asked, so the loop goes on from `done`; a signal that
// interrupts it before a byte is written just means another try.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        done += written;
    }
    return true;
}

// Creates `path` and missing parents, each owner-only; folders that exist are left as they are.
std::optional<QString> makeFolder(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        return std::nullopt;
    }
    if (info.exists() || info.isSymLink()) {
        return QStringLiteral("Could not create the directory %1").arg(path);
    }
    const QString parent = info.absolutePath();
    if (parent != path) {
        if (auto failed = makeFolder(parent)) {
            return failed;
        }
    }
    // EEXIST counts as success, as another process may have made the folder since the check above.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        return QStringLiteral("Could not create the directory %1: %2").arg(path, systemMessage(errno));
    }
    return std::nullopt;
}

}  // namespace

OwnerOnlyLogFile::OwnerOnlyLogFile(QString path, qint64 maxBytes, QByteArray boundary, qsizetype boundaryOffset)
    : m_path(std::move(path)), m_maxBytes(maxBytes), m_boundary(std::move(boundary)), m_boundaryOffset(boundaryOffset)
{
}

QByteArray OwnerOnlyLogFile::newestRecords(const QByteArray& bytes, qint64 budget) const
{
    qsizetype start = 0;
    while (bytes.size() - start > budget) {
        const qsizetype next = bytes.indexOf(m_boundary, start);
        if (next < 0) {
            return {};
        }
        // Take a boundary of newline plus { with an offset of 1, and the 11 bytes of {a}, {b} and
        // {c} joined by newlines: a budget of 7 moves `start` from 0 to 4, which leaves {b} and
        // {c}.
        start = next + m_boundaryOffset;
    }
    return bytes.mid(start);
}

std::optional<QString> OwnerOnlyLogFile::replaceWith(const QByteArray& bytes) const
{
    // A temporary beside the log, owner-only from its first moment, renamed over it: a reader
    // sees the old file or the new one, never half of either.
    QByteArray temporary = QFile::encodeName(QFileInfo(m_path).absolutePath() + QStringLiteral("/.") +
                                             QFileInfo(m_path).fileName() + QStringLiteral(".XXXXXX"));
    // mkostemp() writes the name it chose into `temporary`, which rename() and unlink() use later.
    // Being in the log's own folder keeps the rename within one file system.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return systemMessage(errno);
    }
    bool written = ::fchmod(fd, 0600) == 0 && writeAll(fd, bytes);
    int error = written ? 0 : errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.constData(), QFile::encodeName(m_path).constData()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.constData());
        return systemMessage(error);
    }
    return std::nullopt;
}

std::optional<QString> OwnerOnlyLogFile::append(const QByteArray& record) const
{
    if (auto failed = makeFolder(QFileInfo(m_path).absolutePath())) {
        return failed;
    }
    const QByteArray path = QFile::encodeName(m_path);
    struct stat info {};
    // lstat() sees a dangling link as present, so it goes on to open() and is refused there
    // instead of being replaced like a missing file.
    if (::lstat(path.constData(), &info) != 0) {
        if (errno != ENOENT) {
            return systemMessage(errno);
        }
        // The first record appears whole or not at all.
        return replaceWith(record);
    }
    if (S_ISDIR(info.st_mode)) {
        return systemMessage(EISDIR);
    }
    // Never through a link: the log is written where it is, or not at all.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return systemMessage(errno);
    }
    // Asks the open descriptor, not the path, so the answers are about the file being written.
    // Devices and the like are neither narrowed nor trimmed.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) {
        ::fchmod(fd, 0600);
    }
    if (regular && m_maxBytes > 0 && info.st_size + record.size() > m_maxBytes) {
        ::close(fd);
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly)) {
            return file.errorString();
        }
        // With maxBytes 1000, a 950-byte file and a 100-byte record, at most 400 old bytes stay. A
        // record over half the bound makes the budget negative, and then no old record stays.
        const QByteArray kept = newestRecords(file.readAll(), m_maxBytes / 2 - record.size());
        file.close();
        return replaceWith(kept + record);
    }
    // Unbuffered, one write: a full disk shows in its result.
    const bool written = writeAll(fd, record);
    const int error = errno;
    ::close(fd);
    if (!written) {
        return systemMessage(error);
    }
    return std::nullopt;
}

}  // namespace vocalith
