/*
 * Passes the names of pressed keys to one handler until stopped. start() gives the factory a
 * function that turns a key code into a name, then keeps the first source that listens; a code
 * with an empty name is dropped.
 */
#include "desktop/KeyCapture.h"

#include "desktop/DesktopErrors.h"
#include "desktop/evdev/EvdevKeyCodes.h"

#include <QObject>

namespace vocalith {

KeyCapture::KeyCapture(SourceFactory sources) : m_sourceFactory(std::move(sources)) {}

KeyCapture::~KeyCapture()
{
    stop();
}

Result<void> KeyCapture::start(KeyHandler handler)
{
    // A second start replaces the running capture and its handler.
    stop();
    m_handler = std::move(handler);
    bool anyFailed = false;
    auto sources = m_sourceFactory([this](int code) {
        const QString name = evdevKeyName(code);
        // A copy: the handler may stop the capture, which drops m_handler.
        if (const KeyHandler handler = m_handler; !name.isEmpty() && handler) {
            handler(name);
        }
    });
    for (auto& source : sources) {
        // The held state is not needed here, as presses arrive through the function given to the
        // factory.
        const auto result = source->start([](bool) {});
        if (result == KeyStateSource::StartResult::listening) {
            m_source = std::move(source);
            return {};
        }
        anyFailed = anyFailed || result == KeyStateSource::StartResult::failed;
    }
    m_handler = nullptr;
    return makeError(anyFailed ? FnKeyMonitorError::eventTapCreationFailed
                               : FnKeyMonitorError::inputMonitoringPermissionMissing);
}

void KeyCapture::stop()
{
    m_handler = nullptr;
    stopAndRelease(m_source);
}

}  // namespace vocalith
