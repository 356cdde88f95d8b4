#pragma once

#include "core/Result.h"

#include <QString>

namespace vocalith {

// A freshly created recording file, open for writing and readable by its owner only.
// The descriptor belongs to whoever takes it; `remove` deletes the file from disk.
struct RecordingFile {
    QString path;
    int fd = -1;

    // $XDG_RUNTIME_DIR when set, else the temporary folder.
    static QString directory();

    // Creates prefix + upper-case UUID + "." + extension in `directory()` with mode 0600, and
    // holds a lock on it for as long as the descriptor is open, which tells a live recording
    // from one a killed process left behind. Fails with a GenericError::file that names the
    // folder and the system's reason.
    static Result<RecordingFile> create(const QString& prefix, const QString& extension);

    static void remove(const QString& path);

    // Deletes the recordings in `directory()` that no live process holds (a process killed
    // mid-recording leaves its file); returns how many.
    static int removeAbandoned();
};

}  // namespace vocalith
