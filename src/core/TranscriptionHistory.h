#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace vocalith {

struct TranscriptRecord {
    QDateTime timestamp;
    QString transcript;
};

// The last `count` transcripts of successful dictations in the transcription log at `logPath`,
// newest first. Only the end of the log is read; an entry that does not parse is passed over.
QList<TranscriptRecord> recentTranscripts(const QString& logPath, int count);

}  // namespace vocalith
