/*
 * Creates randomly named recording files and sweeps up those whose process is gone. Both sides
 * meet in an advisory flock: `create` asks for it on the descriptor it returns, and
 * `removeAbandoned` deletes a file only after taking that lock itself. The lock goes with the open
 * descriptor, so the kernel drops it even when the process is killed. The sweep knows its files by
 * name, so its pattern and the names `create` is given have to agree.
 */
#include "audio/RecordingFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vocalith {

QString RecordingFile::directory()
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtimeDir.isEmpty() ? QDir::tempPath() : runtimeDir;
}

Result<RecordingFile> RecordingFile::create(const QString& prefix, const QString& extension)
{
    const QString dir = directory();
    const QString name =
        prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('.') + extension;
    const QString path = QDir(dir).filePath(name);
    // O_EXCL and O_NOFOLLOW: never write through something planted under that name.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        // Saved at once, because building the message may overwrite errno.
        const int error = errno;
        return Error::make(GenericError::file, QStringLiteral("Could not create a recording file in %1: %2.")
                                                   .arg(dir, QString::fromLocal8Bit(std::strerror(error))));
    }
    // The umask can only take bits away; make sure the mode is exactly owner read/write.
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    ::flock(fd, LOCK_EX | LOCK_NB);
    return RecordingFile{path, fd};
}

int RecordingFile::removeAbandoned()
{
    // Accepts an upper-case UUID with or without "stream-" before it, ending in .m4a or .wav. A
    // file created with another prefix or extension is never swept.
    static const QRegularExpression name(QStringLiteral(
        "^vocalith-(stream-)?[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.(m4a|wav)$"));
    const QDir dir(directory());
    int removed = 0;
    for (const QString& entry : dir.entryList({QStringLiteral("vocalith-*")}, QDir::Files | QDir::System)) {
        if (!name.match(entry).hasMatch()) {
            continue;
        }
        const QByteArray path = QFile::encodeName(dir.filePath(entry));
        // O_NONBLOCK keeps the open from hanging on a FIFO, which QDir::System lets into the
        // listing.
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        // Ours, and held by nobody: the recording process is gone.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

void RecordingFile::remove(const QString& path)
{
    if (!path.isEmpty()) {
        ::unlink(QFile::encodeName(path).constData());
    }
}

}  // namespace vocalith
