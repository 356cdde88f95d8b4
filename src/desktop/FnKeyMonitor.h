#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/DesktopErrors.h"
#include "desktop/KeyStateSource.h"
#include "desktop/PushToTalkKey.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace vocalith {

// Watches the push-to-talk key for the whole session and reports strictly alternating
// edges to `onEvent`, on the thread that started it (the main thread). Sources are tried in
// order: evdev keyboards under /dev/input, then XInput2 (any key but "fn").
class FnKeyMonitor : public FnKeyMonitoring {
public:
    // Builds the sources to try for a key, first choice first.
    using SourceFactory = std::function<std::vector<std::unique_ptr<KeyStateSource>>(const PushToTalkKey&)>;

    FnKeyMonitor();  // the configured key, the production sources
    FnKeyMonitor(PushToTalkKey key, SourceFactory sources);
    ~FnKeyMonitor() override;

    void setOnEvent(EventHandler handler) override { m_onEvent = std::move(handler); }
    EventHandler onEvent() const override { return m_onEvent; }
    Result<void> start() override;
    void stop() override;

    bool isStarted() const { return m_source != nullptr; }
    QStringList watchedDevices() const;

    static std::vector<std::unique_ptr<KeyStateSource>> productionSources(const PushToTalkKey& key);

private:
    void handleKeyState(bool down);

    EventHandler m_onEvent;
    std::optional<PushToTalkKey> m_key;  // read from the preferences at the first start
    SourceFactory m_sourceFactory;
    std::unique_ptr<KeyStateSource> m_source;
    bool m_isFnDown = false;
};

}  // namespace vocalith
