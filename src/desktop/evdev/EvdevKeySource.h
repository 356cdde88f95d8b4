#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/KeyStateSource.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QFileSystemWatcher;
class QSocketNotifier;

namespace vocalith {

// Watches every keyboard under a device folder (normally /dev/input) that has the key.
// Keyboards plugged in later are added through a watch on the folder; a device whose read
// fails (unplugged) is dropped and its held key released. No timers: idle costs nothing.
class EvdevKeySource : public QObject, public KeyStateSource {
    Q_OBJECT
public:
    // Opens an event device that has the key, non-blocking; returns the descriptor, or -1
    // and a reason ("permission denied", "no such key").
    using DeviceOpener = std::function<int(const QString& path, int keyCode, QString* reason)>;

    struct Options {
        QString directory = QStringLiteral("/dev/input");
        int keyCode = -1;
        DeviceOpener openDevice;  // default: open(2) and libevdev's capability check
        // Told every key press (its evdev code) on the devices that have `keyCode`, for
        // choosing a key; the handler's held state is still about `keyCode` alone.
        std::function<void(int code)> onAnyKeyPressed;
    };

    using DeviceReport = InputDeviceReport;

    explicit EvdevKeySource(Options options);
    ~EvdevKeySource() override;

    StartResult start(Handler handler) override;
    void stop() override;
    QStringList watchedDevices() const override;

    // Every event device in the folder and whether it can serve the key (for the doctor).
    static std::vector<DeviceReport> survey(const QString& directory, int keyCode);
    static int openEventDevice(const QString& path, int keyCode, QString* reason);

private:
    struct Device;

    void rescan();
    void addDevice(const QString& path, int fd);
    void readDevice(Device& device);
    void dropDevice(const QString& path);
    void setHeld(const QString& path, bool held);

    Options m_options;
    Handler m_handler;
    std::unique_ptr<QFileSystemWatcher> m_watcher;
    std::map<QString, std::unique_ptr<Device>> m_devices;
    HeldOnAnyDevice<QString> m_heldOn;
    bool m_started = false;
};

}  // namespace vocalith
