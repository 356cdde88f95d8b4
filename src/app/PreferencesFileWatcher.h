#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace vocalith {

// Tells when files the preferences live in may have changed: written by `vocalith config`, by a
// person in an editor, or by this application. A burst of changes is told once, after it settles.
// Main thread only.
class PreferencesFileWatcher : public QObject {
    Q_OBJECT

public:
    // Watches `files`, which need not exist yet.
    explicit PreferencesFileWatcher(QStringList files, QObject* parent = nullptr);

signals:
    void changed();

private:
    // A file is replaced by rename (QSettings, editors), which ends a watch on it, and may not
    // exist yet: each file's folder is watched, or the nearest folder above it that exists, and
    // the file itself again whenever it is there.
    void watch();

    QStringList m_files;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

}  // namespace vocalith
