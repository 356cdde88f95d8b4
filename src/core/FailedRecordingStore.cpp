/*
 * Keeps failed recordings as files in one folder, whose contents are the only list of what is
 * kept. keep moves a recording in and then prunes; latest prunes before it answers, so an expired
 * file is not offered. Age and order come from each file's modification time, which keep sets from
 * the same clock that prune reads.
 */
#include "core/FailedRecordingStore.h"

#include "core/SystemLog.h"
#include "core/XdgBaseDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("FailedRecordingStore"));
    return instance;
}

}  // namespace

FailedRecordingStore::FailedRecordingStore(QString folder, Clock now)
    : m_folder(std::move(folder)), m_now(std::move(now))
{
    if (!m_now) {
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    }
}

QString FailedRecordingStore::defaultFolder()
{
    return xdgBaseDirectory("XDG_STATE_HOME", ".local/state") + QStringLiteral("/Vocalith/failed-recordings");
}

Result<QString> FailedRecordingStore::keep(const QString& recordingPath)
{
    const auto fail = [](const QString& why) { return Error::make(GenericError::file, why); };
    // mkpath also succeeds for an existing folder, so the permissions are set each time and not
    // only on creation.
    if (!QDir().mkpath(m_folder) ||
        !QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        return fail(QStringLiteral("The folder %1 could not be made.").arg(m_folder));
    }
    const QString suffix = QFileInfo(recordingPath).suffix();
    // The prefix must go on matching the filter in prune, or kept files would be neither found nor
    // expired.
    const QString target = QDir(m_folder).filePath(
        QStringLiteral("recording-%1.%2").arg(m_now().toUTC().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), suffix));
    // A rename within one file system; the runtime folder usually is another one: copy, then
    // delete the original.
    if (!QFile::rename(recordingPath, target)) {
        if (!QFile::copy(recordingPath, target)) {
            QFile::remove(target);
            return fail(QStringLiteral("The recording could not be kept in %1.").arg(m_folder));
        }
        // Only reached after a complete copy; when copying fails, the original stays where it was.
        QFile::remove(recordingPath);
    }
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The file's time is when it was kept.
    QFile file(target);
    // setFileTime needs an open file, and ReadWrite opens it without truncating. A renamed file
    // would otherwise bring its earlier time along, and prune would count its age from then.
    if (file.open(QIODevice::ReadWrite)) {
        file.setFileTime(m_now(), QFileDevice::FileModificationTime);
    }
    prune();
    return target;
}

std::optional<QString> FailedRecordingStore::latest()
{
    const QStringList kept = prune();
    return kept.isEmpty() ? std::nullopt : std::optional<QString>(kept.first());
}

void FailedRecordingStore::remove(const QString& path)
{
    // Only a file directly inside the folder is deleted; a path elsewhere is ignored.
    if (QFileInfo(path).absolutePath() == QFileInfo(m_folder).absoluteFilePath()) {
        QFile::remove(path);
    }
}

QStringList FailedRecordingStore::prune()
{
    const QDateTime cutoff = m_now().addSecs(-keptSeconds);
    QStringList kept;
    const QFileInfoList files =
        QDir(m_folder).entryInfoList({QStringLiteral("recording-*")}, QDir::Files, QDir::Time);  // newest first
    for (const QFileInfo& file : files) {
        // The list runs from newest to oldest, so of five fresh files the first three stay and the
        // last two go. A file exactly keptSeconds old is still kept.
        if (kept.size() >= maximumKept || file.lastModified() < cutoff) {
            if (!QFile::remove(file.absoluteFilePath())) {
                log().error(u"An old failed recording could not be deleted: %1", {pub(file.absoluteFilePath())});
            }
            // Left out of the result even when deleting failed, so callers never receive a file
            // over the limits.
            continue;
        }
        kept << file.absoluteFilePath();
    }
    return kept;
}

}  // namespace vocalith
