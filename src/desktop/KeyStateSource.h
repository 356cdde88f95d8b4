#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <QObject>

#include <functional>
#include <memory>

namespace vocalith {

// One way of watching the push-to-talk key. A source reports the key's held state (held on
// any of its devices) every time it may have changed; the monitor turns that into edges.
class KeyStateSource {
public:
    enum class StartResult { listening, nothingToListenTo, failed };
    using Handler = std::function<void(bool held)>;

    virtual ~KeyStateSource() = default;
    // Called on a thread running a Qt event loop; the handler is called on that thread.
    virtual StartResult start(Handler handler) = 0;
    virtual void stop() = 0;
    // What is being watched, for the doctor and the logs ("evdev: /dev/input/event3 (...)").
    virtual QStringList watchedDevices() const = 0;
};

// The key is held while any keyboard holds it: tracks which do and tells when the combined
// state changes.
// Stops a source and lets it go. stop() may be called from inside the source's own delivery, so a
// source that is a QObject is deleted once control is back in the event loop.
inline void stopAndRelease(std::unique_ptr<KeyStateSource>& source)
{
    if (!source) {
        return;
    }
    source->stop();
    KeyStateSource* released = source.release();
    if (auto* object = dynamic_cast<QObject*>(released)) {
        object->deleteLater();
    } else {
        delete released;
    }
}

template <typename DeviceId> class HeldOnAnyDevice {
public:
    // Records one device's state; true when the combined state changed.
    bool update(const DeviceId& device, bool held)
    {
        const bool before = !m_devices.isEmpty();
        if (held) {
            m_devices.insert(device);
        } else {
            m_devices.remove(device);
        }
        return before != !m_devices.isEmpty();
    }
    bool isHeld() const { return !m_devices.isEmpty(); }
    void clear() { m_devices.clear(); }

private:
    QSet<DeviceId> m_devices;
};

}  // namespace vocalith
