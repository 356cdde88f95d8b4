#include "core/FileTranscriptionLogStore.h"

#include "core/JsonWriter.h"
#include "core/SystemLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>

namespace vocalith {

namespace {

const SystemLog& logger()
{
    static const SystemLog log(QStringLiteral("TranscriptionLogStore"));
    return log;
}

const QByteArray entrySeparator = QByteArrayLiteral("\n\n");

}  // namespace

FileTranscriptionLogStore::FileTranscriptionLogStore(QString logPath, Clock now)
    : m_logPath(std::move(logPath)), m_now(std::move(now))
{
    if (!m_now) {
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    }
}

QString FileTranscriptionLogStore::defaultLogPath()
{
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    if (stateHome.isEmpty() || !QDir::isAbsolutePath(stateHome)) {
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return QDir::cleanPath(stateHome + QStringLiteral("/Vocalith/transcription.log"));
}

void FileTranscriptionLogStore::persistSuccess(const QString& transcript, double durationMs)
{
    persist(Entry{m_now(), QStringLiteral("success"), durationMs, transcript, std::nullopt});
}

void FileTranscriptionLogStore::persistFailure(const QString& errorDescription, double durationMs)
{
    persist(Entry{m_now(), QStringLiteral("failure"), durationMs, std::nullopt, errorDescription});
}

std::optional<QByteArray> FileTranscriptionLogStore::formattedJSONData(const Entry& entry)
{
    QJsonObject object{
        {QStringLiteral("timestamp"), entry.timestamp.toUTC().toString(Qt::ISODate)},
        {QStringLiteral("status"), entry.status},
        {QStringLiteral("durationMs"), entry.durationMs},
    };
    if (entry.transcript) {
        object.insert(QStringLiteral("transcript"), *entry.transcript);
    }
    if (entry.error) {
        object.insert(QStringLiteral("error"), *entry.error);
    }
    return JsonWriter::write(object);
}

void FileTranscriptionLogStore::persist(const Entry& entry) const
{
    const std::optional<QByteArray> json = formattedJSONData(entry);
    if (!json) {
        logger().error(u"Transcription logging skipped: could not encode entry");
        return;
    }

    const auto fail = [](const QString& description) {
        logger().error(u"Failed to persist transcription log error=%1", {pub(description)});
    };

    const QString directory = QFileInfo(m_logPath).absolutePath();
    if (!QDir().mkpath(directory)) {
        fail(QStringLiteral("Could not create the directory %1").arg(directory));
        return;
    }

    if (QFileInfo::exists(m_logPath)) {
        QFile file(m_logPath);
        // Unbuffered, so that a full disk shows up in the write's result and not in a close
        // whose failure would go unnoticed.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            fail(file.errorString());
            return;
        }
        if (file.write(*json) != json->size() || file.write(entrySeparator) != entrySeparator.size()) {
            fail(file.errorString());
            return;
        }
        file.close();
    } else {
        // The first entry appears whole or not at all.
        QSaveFile file(m_logPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(*json + entrySeparator) != json->size() + 2 ||
            !file.commit()) {
            fail(file.errorString());
            return;
        }
    }

    logger().info(u"Persisted transcription log status=%1 durationMs=%2 path=%3",
                  {pub(entry.status), pub(entry.durationMs), pub(m_logPath)});
}

}  // namespace vocalith
