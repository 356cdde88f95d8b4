#pragma once

#include "core/DesktopInterfaces.h"

#include <QString>

#include <functional>
#include <memory>

namespace vocalith {

// Plays the short chime that marks the start of a recording (libcanberra). The sound is
// prepared on the first chime only; when that fails every chime is the bell (the session's,
// when it has one), and the file is not looked for again. A chime asked for while the last
// one sounds restarts it.
class SystemChimeService : public Chiming {
public:
    using Beep = std::function<void()>;

    SystemChimeService(QString soundPath, Beep beep);  // no beep: silence when the chime fails
    ~SystemChimeService() override;

    void playChime() override;

    // The chime shipped with the application: next to the installed data, else in the
    // source tree (a build that runs uninstalled).
    static QString defaultSoundPath();

private:
    struct Player;

    QString m_soundPath;
    Beep m_beep;
    bool m_loadAttempted = false;
    std::unique_ptr<Player> m_player;
};

}  // namespace vocalith
