/*
 * Writes one JSON entry to the log for each reported transcription outcome. The two public persist
 * methods stamp an Entry with the clock and pass it to persist, which encodes it and appends it
 * through OwnerOnlyLogFile, giving that the size bound and the separator. Failures end in the
 * system log, and the caller gets no result to check.
 */
#include "core/FileTranscriptionLogStore.h"

#include "core/JsonWriter.h"
#include "core/OwnerOnlyLogFile.h"
#include "core/SystemLog.h"
#include "core/XdgBaseDirectory.h"

#include <QJsonObject>

namespace vocalith {

namespace {

const SystemLog& logger()
{
    static const SystemLog log(QStringLiteral("TranscriptionLogStore"));
    return log;
}

// Used both to end each entry and to tell OwnerOnlyLogFile where entries part, so the two uses
// must stay the same bytes.
const QByteArray entrySeparator = QByteArrayLiteral("\n\n");

}  // namespace

FileTranscriptionLogStore::FileTranscriptionLogStore(QString logPath, Clock now, qint64 maxBytes)
    : m_logPath(std::move(logPath)), m_now(std::move(now)), m_maxBytes(maxBytes)
{
    if (!m_now) {
        m_now = [] { return QDateTime::currentDateTimeUtc(); };
    }
}

QString FileTranscriptionLogStore::defaultLogPath()
{
    // LatencyRecordFile derives its own folder from this path, so a change here moves the latency
    // records as well.
    return xdgBaseDirectory("XDG_STATE_HOME", ".local/state") + QStringLiteral("/Vocalith/transcription.log");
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
    // Tests presence, not content: an empty transcript is still written as an empty string, while
    // an absent one leaves the key out.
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

    // Entries are separated by a blank line, which pretty-printed JSON never holds.
    const OwnerOnlyLogFile file(m_logPath, m_maxBytes, entrySeparator, entrySeparator.size());
    // append returns a text only on failure. Entry and separator go in one call.
    if (const std::optional<QString> failure = file.append(*json + entrySeparator)) {
        logger().error(u"Failed to persist transcription log error=%1", {pub(*failure)});
        return;
    }

    // Only status, duration and path are logged here, not the words that were dictated.
    logger().info(u"Persisted transcription log status=%1 durationMs=%2 path=%3",
                  {pub(entry.status), pub(entry.durationMs), pub(m_logPath)});
}

}  // namespace vocalith
