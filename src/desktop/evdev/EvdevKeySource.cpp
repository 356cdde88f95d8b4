/*
 * Watches one key on every event device that has it and tells a handler when its held state
 * changes. start opens the devices through rescan and addDevice, then watches the directory so
 * that later keyboards join; a socket notifier per device leads to readDevice, which turns the raw
 * bytes into setHeld calls. m_heldOn keeps the state by device path, and m_devices owns the
 * descriptors. Handlers run in the middle of reading and may call stop, so a device has to be
 * looked up again after each one.
 */
#include "desktop/evdev/EvdevKeySource.h"

#include "core/SystemLog.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("FnKeyMonitor"));
    return instance;
}

QString deviceName(int fd)
{
    char name[256] = {};
    // The size is one short of the buffer, so the last byte stays zero and even a cut name is
    // terminated.
    if (ioctl(fd, EVIOCGNAME(sizeof(name) - 1), name) < 0) {
        return {};
    }
    return QString::fromUtf8(name);
}

// The key's current state straight from the kernel; nullopt when the descriptor is not an
// event device (a recorded stream).
std::optional<bool> kernelKeyState(int fd, int keyCode)
{
    unsigned char bits[KEY_MAX / 8 + 1] = {};
    if (ioctl(fd, EVIOCGKEY(sizeof(bits)), bits) < 0) {
        return std::nullopt;
    }
    // One bit per key code: code 97 is bit 1 of byte 12.
    return (bits[keyCode / 8] & (1u << (keyCode % 8))) != 0;
}

}  // namespace

struct EvdevKeySource::Device {
    QString path;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray pending;  // a partial input_event left by the last read

    ~Device()
    {
        // The notifier may be the one whose activation is running: let the loop delete it.
        if (notifier) {
            // The notifier outlives the descriptor closed below until the event loop deletes it,
            // so it must stop watching that number now.
            notifier->setEnabled(false);
            notifier.release()->deleteLater();
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

EvdevKeySource::EvdevKeySource(Options options) : m_options(std::move(options))
{
    if (!m_options.openDevice) {
        m_options.openDevice = &EvdevKeySource::openEventDevice;
    }
}

EvdevKeySource::~EvdevKeySource()
{
    stop();
}

int EvdevKeySource::openEventDevice(const QString& path, int keyCode, QString* reason)
{
    // readDevice reads until EAGAIN; without O_NONBLOCK its last read would block the thread.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (reason) {
            *reason = QString::fromLocal8Bit(std::strerror(errno)).toLower();
        }
        return -1;
    }
    libevdev* dev = nullptr;
    if (libevdev_new_from_fd(fd, &dev) < 0) {
        ::close(fd);
        if (reason) {
            *reason = QStringLiteral("not an input device");
        }
        return -1;
    }
    const bool hasKey = libevdev_has_event_code(dev, EV_KEY, static_cast<unsigned>(keyCode));
    libevdev_free(dev);  // leaves the descriptor open
    if (!hasKey) {
        ::close(fd);
        if (reason) {
            *reason = QStringLiteral("no such key");
        }
        return -1;
    }
    return fd;
}

std::vector<EvdevKeySource::DeviceReport> EvdevKeySource::survey(const QString& directory, int keyCode)
{
    std::vector<DeviceReport> reports;
    const QDir dir(directory);
    for (const QString& entry : dir.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name)) {
        DeviceReport report;
        report.path = dir.filePath(entry);
        // Each device is opened just for this check and closed again; one that cannot be used
        // stays in the list with its reason.
        const int fd = openEventDevice(report.path, keyCode, &report.reason);
        if (fd >= 0) {
            report.usable = true;
            report.name = deviceName(fd);
            ::close(fd);
        }
        reports.push_back(std::move(report));
    }
    return reports;
}

KeyStateSource::StartResult EvdevKeySource::start(Handler handler)
{
    // A second start keeps the first handler and drops the new one.
    if (m_started) {
        return StartResult::listening;
    }
    if (m_options.keyCode < 0) {
        return StartResult::nothingToListenTo;
    }
    // Stored before the scan, because a key already down is reported from addDevice, before start
    // returns.
    m_handler = std::move(handler);
    rescan();
    // Without a usable device the directory is not watched either, so a keyboard plugged in later
    // is found only by another start.
    if (m_devices.empty()) {
        return StartResult::nothingToListenTo;
    }
    m_watcher = std::make_unique<QFileSystemWatcher>();
    if (!m_watcher->addPath(m_options.directory)) {
        log().error(u"Cannot watch %1 for new keyboards", {pub(m_options.directory)});
    }
    connect(m_watcher.get(), &QFileSystemWatcher::directoryChanged, this, [this] { rescan(); });
    m_started = true;
    return StartResult::listening;
}

// Forgets the held state without calling the handler: a key that is down at this point gets no
// release report.
void EvdevKeySource::stop()
{
    m_watcher.reset();
    m_devices.clear();
    m_heldOn.clear();
    m_started = false;
}

QStringList EvdevKeySource::watchedDevices() const
{
    QStringList list;
    for (const auto& [path, device] : m_devices) {
        const QString name = deviceName(device->fd);
        list << (name.isEmpty() ? path : QStringLiteral("%1 (%2)").arg(path, name));
    }
    return list;
}

// Only adds devices. Paths already open are skipped, and one that failed to open is tried again on
// each directory change; removed devices are noticed by readDevice.
void EvdevKeySource::rescan()
{
    const QDir dir(m_options.directory);
    for (const QString& entry : dir.entryList({QStringLiteral("event*")}, QDir::System | QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(entry);
        if (m_devices.count(path)) {
            continue;
        }
        QString reason;
        const int fd = m_options.openDevice(path, m_options.keyCode, &reason);
        if (fd >= 0) {
            addDevice(path, fd);
        }
    }
}

void EvdevKeySource::addDevice(const QString& path, int fd)
{
    auto device = std::make_unique<Device>();
    device->path = path;
    device->fd = fd;
    device->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    Device* raw = device.get();
    connect(device->notifier.get(), &QSocketNotifier::activated, this, [this, raw] { readDevice(*raw); });
    // Events tell only of changes, so a key pressed before the device was opened has to be asked
    // for.
    const std::optional<bool> held = kernelKeyState(fd, m_options.keyCode);
    m_devices[path] = std::move(device);
    if (m_started) {
        log().info(u"Watching keyboard %1", {pub(path)});
    }
    if (held.value_or(false)) {
        // Comes after the device is in m_devices, so that a handler calling stop finds it there
        // and closes it.
        setHeld(path, true);
    }
}

void EvdevKeySource::readDevice(Device& device)
{
    // A copy, since dropDevice still uses the path after erasing the device that holds the
    // original.
    const QString path = device.path;
    char buffer[64 * sizeof(input_event)];
    for (;;) {
        const ssize_t n = ::read(device.fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        if (n <= 0) {
            // Unplugged (ENODEV), or the end of a recorded stream.
            log().info(u"Keyboard %1 stopped delivering events; dropping it", {pub(path)});
            dropDevice(path);
            return;
        }
        device.pending.append(buffer, static_cast<qsizetype>(n));
        // Only whole events are taken. With 24-byte events, 60 pending bytes give two events and
        // leave 12 for the next read.
        const qsizetype whole = device.pending.size() / qsizetype(sizeof(input_event));
        if (whole == 0) {
            continue;  // the rest of the event is still on its way
        }
        std::vector<input_event> events(static_cast<size_t>(whole));
        // Copied out because the byte array need not be aligned for input_event, and because this
        // list must survive the device if a handler destroys it.
        std::memcpy(events.data(), device.pending.constData(), events.size() * sizeof(input_event));
        device.pending.remove(0, whole * qsizetype(sizeof(input_event)));
        const int fd = device.fd;
        // The handler may stop the source, which destroys `device`: look it up after each call.
        for (const input_event& event : events) {
            if (event.type == EV_SYN && event.code == SYN_DROPPED) {
                // The kernel dropped events: ask it for the key's real state.
                if (const auto held = kernelKeyState(fd, m_options.keyCode)) {
                    setHeld(path, *held);
                }
            } else if (event.type == EV_KEY && event.code == m_options.keyCode && event.value != 2) {
                setHeld(path, event.value != 0);  // 2 is autorepeat
            }
            // Value 1 is a fresh press, the watched key's included. The lookup comes last because
            // setHeld just above may have led to a stop.
            if (event.type == EV_KEY && event.value == 1 && m_options.onAnyKeyPressed && m_devices.count(path) != 0) {
                m_options.onAnyKeyPressed(event.code);
            }
            if (m_devices.count(path) == 0) {
                return;
            }
        }
    }
}

void EvdevKeySource::dropDevice(const QString& path)
{
    auto it = m_devices.find(path);
    if (it == m_devices.end()) {
        return;
    }
    // Erasing closes the descriptor. The release follows, so a keyboard unplugged with the key
    // down does not leave it held.
    m_devices.erase(it);
    setHeld(path, false);
}

void EvdevKeySource::setHeld(const QString& path, bool held)
{
    // The handler runs only when update returns true, and gets the state from isHeld(), not this
    // one device's `held`.
    if (m_heldOn.update(path, held) && m_handler) {
        m_handler(m_heldOn.isHeld());
    }
}

}  // namespace vocalith
