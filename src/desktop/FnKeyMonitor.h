#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/DesktopErrors.h"
#include "desktop/KeyStateSource.h"
#include "desktop/PushToTalkKey.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <memory>

namespace vocalith {

// Watches the push-to-talk key for the whole session and reports strictly alternating
// edges to `onEvent`, on the thread that started it (the main thread). Sources are tried in
// order, the first that listens is kept (the desktop platform says which there are).
class FnKeyMonitor : public FnKeyMonitoring {
public:
    // Builds the sources to try for a key, first choice first.
    using SourceFactory = std::function<std::vector<std::unique_ptr<KeyStateSource>>(const PushToTalkKey&)>;

    explicit FnKeyMonitor(SourceFactory sources);  // the configured key, read at the first start
    FnKeyMonitor(PushToTalkKey key, SourceFactory sources);
    ~FnKeyMonitor() override;

    void setOnEvent(EventHandler handler) override { m_onEvent = std::move(handler); }
    EventHandler onEvent() const override { return m_onEvent; }
    Result<void> start() override;
    void stop() override;
    Result<void> watchKey(const QString& name) override;
    QString keyName() const override;

    bool isStarted() const { return m_source != nullptr; }
    QStringList watchedDevices() const;

private:
    void handleKeyState(bool down);

    EventHandler m_onEvent;
    std::optional<PushToTalkKey> m_key;  // read from the preferences at the first start
    SourceFactory m_sourceFactory;
    std::unique_ptr<KeyStateSource> m_source;
    bool m_isFnDown = false;
    mutable QMutex m_keyNameLock;  // the permission check asks from a pool thread
    QString m_keyName;             // m_key's, once it is known
};

}  // namespace vocalith
