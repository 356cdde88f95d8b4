#pragma once

#include "core/TranscriptionLogPersisting.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace vocalith {

// Appends one pretty-printed JSON record per transcription attempt to a plain-text log, kept
// owner-only (0600) and under a size bound by dropping the oldest entries (core/OwnerOnlyLogFile.h).
// Writing never fails towards the caller: a log that cannot be written is reported to the
// system log and the dictation goes on. Called from the coordinator's thread only; holds no
// mutable state.
class FileTranscriptionLogStore : public TranscriptionLogPersisting {
public:
    struct Entry {
        QDateTime timestamp;
        QString status;  // "success" or "failure"
        double durationMs = 0;
        std::optional<QString> transcript;
        std::optional<QString> error;
    };

    using Clock = std::function<QDateTime()>;

    static constexpr qint64 defaultMaxBytes = 2 * 1024 * 1024;

    // `now` gives the time written into each entry; the current UTC time unless tests fix it.
    explicit FileTranscriptionLogStore(QString logPath, Clock now = {}, qint64 maxBytes = defaultMaxBytes);

    // $XDG_STATE_HOME/Vocalith/transcription.log, with ~/.local/state when the variable is
    // unset or not an absolute path.
    static QString defaultLogPath();

    const QString& logPath() const { return m_logPath; }

    void persistSuccess(const QString& transcript, double durationMs) override;
    void persistFailure(const QString& errorDescription, double durationMs) override;

    // The entry as written, without the two line feeds that follow it; nothing when it cannot
    // be written as JSON (a duration that is not a finite number).
    static std::optional<QByteArray> formattedJSONData(const Entry& entry);

private:
    void persist(const Entry& entry) const;

    QString m_logPath;
    Clock m_now;
    qint64 m_maxBytes;
};

}  // namespace vocalith
