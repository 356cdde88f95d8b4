#pragma once

#include "app/ui/AccountControlling.h"
#include "app/ui/ConfigurationControlling.h"
#include "app/ui/DictationPresenting.h"
#include "app/ui/PermissionControlling.h"
#include "app/ui/ProviderChoosing.h"

#include <QObject>

namespace vocalith {

// The application as the tray and the configuration window see it: its parts, and quitting.
// Main thread only.
class MenuBarControlling : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual AccountControlling& account() = 0;
    virtual PermissionControlling& permissions() = 0;
    virtual ProviderChoosing& provider() = 0;
    virtual DictationPresenting& dictation() = 0;
    virtual ConfigurationControlling& configuration() = 0;

    // Stops background work and the key monitor, then quits the application.
    virtual void quitApp() = 0;
};

}  // namespace vocalith
