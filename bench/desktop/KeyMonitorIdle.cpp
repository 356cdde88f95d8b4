// Runs the key monitor idle for SECONDS (both sources: XInput2 on a private display, and
// evdev on recorded devices that never send anything) so that `strace -c -f` can count its
// wake-ups; see key-monitor-idle.sh.
#include "desktop/FnKeyMonitor.h"
#include "desktop/evdev/EvdevKeySource.h"
#include "desktop/x11/XInputKeySource.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Two key monitors, one fed by an evdev source and one by an XInput2 source, watch the same
// right-control key while the event loop runs for the chosen time. A builder lambda gives each
// monitor a factory for its single source and a callback that adds to one shared edge counter. If
// either monitor does not start, the run ends with status 1; otherwise a timer quits the loop and
// the counter is printed.
int main(int argc, char** argv)
{
    using namespace vocalith;
    QCoreApplication app(argc, argv);
    // An argument of 0, a negative one or one that is not a number becomes 1 second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    // The display comes from the environment (key-monitor-idle.sh starts one).
    QTemporaryDir devices;
    // Creates an empty file, so the directory handed to the evdev source has an entry named like
    // an input device.
    QFile(devices.filePath(QStringLiteral("event0"))).open(QIODevice::WriteOnly);
    std::vector<int> writers;
    EvdevKeySource::Options evdev;
    evdev.directory = devices.path();
    evdev.keyCode = PushToTalkKey::fromName(QStringLiteral("rightctrl")).evdevCode;
    evdev.openDevice = [&](const QString&, int, QString*) {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
            return -1;
        }
        // The write end stays open during the run. Closing it would put the read end at end of
        // file, which wakes a poller instead of leaving it idle.
        writers.push_back(fds[1]);
        return fds[0];
    };
    int events = 0;
    auto monitorFor = [&](std::function<std::unique_ptr<KeyStateSource>(const PushToTalkKey&)> make) {
        auto monitor = std::make_unique<FnKeyMonitor>(PushToTalkKey::fromName(QStringLiteral("rightctrl")),
                                                      [make](const PushToTalkKey& key) {
                                                          // The factory holds make by value because the
                                                          // monitor keeps it after monitorFor has returned.
                                                          // The sources go in by push_back since a list of
                                                          // unique_ptr cannot be built from an initializer
                                                          // list.
                                                          std::vector<std::unique_ptr<KeyStateSource>> sources;
                                                          sources.push_back(make(key));
                                                          return sources;
                                                      });
        monitor->setOnEvent([&](FnKeyEvent) { ++events; });
        return monitor;
    };
    auto evdevMonitor = monitorFor([&](const PushToTalkKey&) { return std::make_unique<EvdevKeySource>(evdev); });
    auto x11Monitor =
        monitorFor([](const PushToTalkKey& key) { return std::make_unique<XInputKeySource>(key.x11Keycode()); });
    if (!evdevMonitor->start().ok() || !x11Monitor->start().ok()) {
        std::fprintf(stderr, "cannot start the key monitors\n");
        return 1;
    }
    std::fprintf(stderr, "idle for %d s: %s; %s\n", seconds, qPrintable(evdevMonitor->watchedDevices().join(u' ')),
                 qPrintable(x11Monitor->watchedDevices().join(u' ')));
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    const int status = app.exec();
    for (int fd : writers) {
        ::close(fd);
    }
    std::fprintf(stderr, "edges seen: %d\n", events);
    return status;
}
