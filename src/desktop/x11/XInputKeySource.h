#pragma once

#include "desktop/KeyStateSource.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <memory>

class QSocketNotifier;

namespace vocalith {

class X11Display;

// Watches one key through XInput2 raw key events on the root window: it sees the key
// whichever window has the focus and never grabs it. Autorepeat is ignored; the key counts
// as held while any keyboard holds it. A lost X server releases the key and stops the source.
class XInputKeySource : public QObject, public KeyStateSource {
    Q_OBJECT
public:
    explicit XInputKeySource(int x11Keycode, QString displayName = {});
    ~XInputKeySource() override;

    StartResult start(Handler handler) override;
    void stop() override;
    QStringList watchedDevices() const override;

    // Told every key press (its evdev code), for choosing a key; set before start.
    void setOnAnyKeyPressed(std::function<void(int evdevCode)> handler) { m_onAnyKeyPressed = std::move(handler); }

    // Whether the display offers XInput2 (2.0 or later); `reason` says why not.
    static bool isAvailable(const QString& displayName = {}, QString* reason = nullptr);

private:
    void drain();
    void setHeld(int sourceDevice, bool held);

    int m_keycode;
    QString m_displayName;
    Handler m_handler;
    std::function<void(int evdevCode)> m_onAnyKeyPressed;
    std::unique_ptr<X11Display> m_display;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_xiOpcode = 0;
    HeldOnAnyDevice<int> m_heldOn;
};

}  // namespace vocalith
