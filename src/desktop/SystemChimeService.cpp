#include "desktop/SystemChimeService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <canberra.h>

namespace vocalith {

namespace {

constexpr uint32_t chimeId = 1;
const QString relativeSoundPath = QStringLiteral("vocalith/sounds/chime.oga");

}  // namespace

// The context is never destroyed: libcanberra's ALSA driver plays each sound on a thread of its
// own, and destroying the context unloads the driver while a thread that has just finished a
// chime may still be returning through its code (a quit right after a press crashed that way).
// Each chime service makes one, on its first chime.
struct SystemChimeService::Player {
    ca_context* context = nullptr;
    QByteArray path;
};

SystemChimeService::SystemChimeService(QString soundPath, Beep beep)
    : m_soundPath(std::move(soundPath)), m_beep(std::move(beep))
{
}

SystemChimeService::~SystemChimeService()
{
    if (m_player) {
        ca_context_cancel(m_player->context, chimeId);
        static_cast<void>(m_player.release());  // kept to the process's end, see Player
    }
}

QString SystemChimeService::defaultSoundPath()
{
    QStringList candidates;
    if (QCoreApplication::instance()) {
        // Beside an installed bin/ or libexec/vocalith/ folder.
        const QDir programDir(QCoreApplication::applicationDirPath());
        candidates << programDir.filePath(QStringLiteral("../share/") + relativeSoundPath)
                   << programDir.filePath(QStringLiteral("../../share/") + relativeSoundPath);
    }
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        candidates << QDir(dir).filePath(relativeSoundPath);
    }
    candidates << QStringLiteral(VOCALITH_DESKTOP_SOURCE_DIR "/resources/chime.oga");
    for (const QString& candidate : candidates) {
        if (QFileInfo(candidate).isReadable()) {
            return QFileInfo(candidate).canonicalFilePath();
        }
    }
    return candidates.last();
}

void SystemChimeService::playChime()
{
    if (!m_loadAttempted) {
        m_loadAttempted = true;
        auto player = std::make_unique<Player>();
        player->path = QFile::encodeName(m_soundPath);
        if (QFileInfo(m_soundPath).isReadable() && ca_context_create(&player->context) == CA_SUCCESS &&
            ca_context_change_props(player->context, CA_PROP_APPLICATION_NAME, "Vocalith", CA_PROP_APPLICATION_ID,
                                    "app.vocalith.Vocalith", nullptr) == CA_SUCCESS &&
            ca_context_open(player->context) == CA_SUCCESS) {
            m_player = std::move(player);
        }
    }
    if (!m_player) {
        if (m_beep) {
            m_beep();
        }
        return;
    }
    ca_context_cancel(m_player->context, chimeId);
    if (ca_context_play(m_player->context, chimeId, CA_PROP_MEDIA_FILENAME, m_player->path.constData(),
                        CA_PROP_EVENT_DESCRIPTION, "Recording started", nullptr) != CA_SUCCESS &&
        m_beep) {
        m_beep();
    }
}

}  // namespace vocalith
