#include "app/GuiApplication.h"

#include "desktop/DesktopPlatform.h"

#include <optional>

namespace vocalith {

namespace {

// Sets an environment variable the user left empty until the application object exists, then
// puts it back as it was.
class ChoiceForThisProcess {
public:
    ChoiceForThisProcess(const char* name, const QByteArray& value) : m_name(name)
    {
        // Qt takes an empty value for none, as the user's choice is read here.
        if (value.isEmpty() || !qEnvironmentVariableIsEmpty(name)) {
            return;
        }
        if (qEnvironmentVariableIsSet(name)) {
            m_previous = QByteArray();
        }
        m_chosen = true;
        qputenv(name, value);
    }

    ~ChoiceForThisProcess()
    {
        if (!m_chosen) {
            return;
        }
        if (m_previous) {
            qputenv(m_name, *m_previous);
        } else {
            qunsetenv(m_name);
        }
    }

    ChoiceForThisProcess(const ChoiceForThisProcess&) = delete;
    ChoiceForThisProcess& operator=(const ChoiceForThisProcess&) = delete;

private:
    const char* m_name;
    bool m_chosen = false;
    std::optional<QByteArray> m_previous;
};

}  // namespace

std::unique_ptr<QApplication> createGuiApplication(int& argc, char** argv)
{
    const QString platform = DesktopPlatform(SessionDescription::fromEnvironment()).guiPlatform();
    const ChoiceForThisProcess qtPlatform("QT_QPA_PLATFORM", platform.toUtf8());
    // Qt's own event dispatcher, not GLib's: nothing in this process needs GLib's main context
    // run, and the idle figures (no wake-ups) are those of Qt's dispatcher.
    const ChoiceForThisProcess noGlib("QT_NO_GLIB", "1");
    return std::make_unique<QApplication>(argc, argv);  // loads the platform plugin, makes the event loop
}

}  // namespace vocalith
