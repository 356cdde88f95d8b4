#include "core/TranscriptionHistory.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace vocalith {

namespace {

// Far more than a hundred dictations' entries.
constexpr qint64 tailBytes = 1 << 20;

}  // namespace

QList<TranscriptRecord> recentTranscripts(const QString& logPath, int count)
{
    QList<TranscriptRecord> records;
    QFile file(logPath);
    if (count <= 0 || !file.open(QIODevice::ReadOnly)) {
        return records;
    }
    const qint64 start = qMax<qint64>(0, file.size() - tailBytes);
    file.seek(start);
    QList<QByteArray> entries = file.readAll().split('\n');
    // Entries are pretty-printed JSON objects, each followed by an empty line; a string value
    // never holds a raw line break, so an entry starts at a line that is exactly "{".
    QList<QByteArray> chunks;
    QByteArray current;
    for (const QByteArray& line : entries) {
        if (line == "{") {
            current = line;
        } else if (!current.isEmpty()) {
            current += '\n' + line;
            if (line == "}") {
                chunks << current;
                current.clear();
            }
        }
    }
    for (auto it = chunks.crbegin(); it != chunks.crend() && records.size() < count; ++it) {
        const QJsonObject entry = QJsonDocument::fromJson(*it).object();
        const QJsonValue transcript = entry.value(QLatin1String("transcript"));
        if (entry.value(QLatin1String("status")).toString() != QLatin1String("success") || !transcript.isString()) {
            continue;
        }
        records << TranscriptRecord{
            QDateTime::fromString(entry.value(QLatin1String("timestamp")).toString(), Qt::ISODate),
            transcript.toString()};
    }
    return records;
}

}  // namespace vocalith
