#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/KeyStateSource.h"

#include <functional>
#include <memory>
#include <vector>

namespace vocalith {

// Captures key presses through the first source that listens (the desktop platform makes them:
// evdev, then XInput2 on X11). Main thread only.
class KeyCapture : public KeyCapturing {
public:
    // Builds the sources to try, each reporting a pressed key's evdev code to the function given.
    using SourceFactory =
        std::function<std::vector<std::unique_ptr<KeyStateSource>>(std::function<void(int code)> onKeyPressed)>;

    explicit KeyCapture(SourceFactory sources);
    ~KeyCapture() override;

    Result<void> start(KeyHandler handler) override;
    void stop() override;

private:
    SourceFactory m_sourceFactory;
    KeyHandler m_handler;
    std::unique_ptr<KeyStateSource> m_source;
};

}  // namespace vocalith
