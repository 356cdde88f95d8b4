#include "app/PreferencesFileWatcher.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace vocalith {

namespace {

// Long enough to take a save's lock file, temporary file and rename as one change.
constexpr int settleMilliseconds = 100;

}  // namespace

PreferencesFileWatcher::PreferencesFileWatcher(QStringList files, QObject* parent)
    : QObject(parent), m_files(std::move(files))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMilliseconds);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, qOverload<>(&QTimer::start));
    connect(&m_settle, &QTimer::timeout, this, [this] {
        watch();
        emit changed();
    });
    watch();
}

void PreferencesFileWatcher::watch()
{
    // A watch that outlived a rename would follow the replaced file; each file is watched anew.
    if (!m_watcher.files().isEmpty()) {
        m_watcher.removePaths(m_watcher.files());
    }
    QSet<QString> folders;
    for (const QString& file : m_files) {
        const QFileInfo info(file);
        if (info.exists()) {
            m_watcher.addPath(info.absoluteFilePath());
        }
        QString folder = info.absolutePath();
        while (!QFileInfo(folder).isDir() && folder != QDir::rootPath()) {
            folder = QFileInfo(folder).absolutePath();
        }
        folders.insert(folder);
    }
    for (const QString& folder : m_watcher.directories()) {
        if (!folders.contains(folder)) {
            m_watcher.removePath(folder);
        }
    }
    for (const QString& folder : folders) {
        if (!m_watcher.directories().contains(folder)) {
            m_watcher.addPath(folder);
        }
    }
}

}  // namespace vocalith
