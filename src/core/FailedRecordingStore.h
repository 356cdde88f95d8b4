#pragma once

#include "core/Result.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace vocalith {

// Recordings whose transcription failed, kept so that they can be sent again: in
// $XDG_STATE_HOME/Vocalith/failed-recordings (0700), each file 0600, at most the last three,
// none older than 24 hours.
class FailedRecordingStore {
public:
    static constexpr int maximumKept = 3;
    static constexpr qint64 keptSeconds = 24 * 60 * 60;

    using Clock = std::function<QDateTime()>;

    explicit FailedRecordingStore(QString folder = defaultFolder(), Clock now = {});

    static QString defaultFolder();

    // Moves the recording in (it leaves its old place) and drops what is over the limits;
    // returns where it is now.
    Result<QString> keep(const QString& recordingPath);
    // The newest kept recording, after dropping what is over the limits.
    std::optional<QString> latest();
    // Deletes a kept recording (sent again successfully).
    void remove(const QString& path);
    // Drops what is over the limits now, rather than at the next keep or look.
    void removeExpired() { prune(); }

private:
    QStringList prune();  // the kept files, newest first

    QString m_folder;
    Clock m_now;
};

}  // namespace vocalith
