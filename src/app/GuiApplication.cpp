#include "app/GuiApplication.h"

#include "desktop/DesktopPlatform.h"

namespace vocalith {

std::unique_ptr<QApplication> createGuiApplication(int& argc, char** argv)
{
    // Qt, like the desktop platform, takes an empty QT_QPA_PLATFORM for none.
    const QString platform = DesktopPlatform(SessionDescription::fromEnvironment()).guiPlatform();
    const bool chosenHere = !platform.isEmpty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    const bool wasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (chosenHere) {
        qputenv("QT_QPA_PLATFORM", platform.toUtf8());
    }
    auto application = std::make_unique<QApplication>(argc, argv);  // loads the platform plugin
    if (chosenHere && wasSet) {
        qputenv("QT_QPA_PLATFORM", QByteArray());
    } else if (chosenHere) {
        qunsetenv("QT_QPA_PLATFORM");
    }
    return application;
}

}  // namespace vocalith
