/*
 * Feeds hand-made Linux input events to EvdevKeySource and checks which held and released changes
 * it reports, without real devices or the rights to read them. RecordedDevices supplies a folder
 * of empty files for the source to discover and hands it a pipe for each one it opens; a test then
 * writes events into the other end. Reading happens in the Qt event loop, so nothing arrives
 * unless a test keeps processing events. A device must be plugged and opened by the source before
 * events can be played on it.
 */
#include "desktop/evdev/EvdevKeySource.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <map>

namespace vocalith {
namespace {

constexpr int keyFn = KEY_FN;

// In the kernel's input protocol a value of 1 is a press, 0 a release and 2 an autorepeat while
// the key stays down.
input_event keyEvent(int code, int value)
{
    input_event e = {};
    e.type = EV_KEY;
    e.code = static_cast<__u16>(code);
    e.value = value;
    return e;
}

// Marks the end of a group of events that belong together, as a real device sends after each
// change.
input_event report()
{
    input_event e = {};
    e.type = EV_SYN;
    e.code = SYN_REPORT;
    return e;
}

// A device folder whose "devices" are pipes: the test writes recorded input_event streams
// into them and the source reads them through its ordinary read path.
class RecordedDevices {
public:
    // The opener captures `this`, so the object must stay in place and outlive the sources that
    // use its options. The tests declare it before the source, which is therefore destroyed first.
    RecordedDevices()
    {
        options.directory = dir.path();
        options.keyCode = keyFn;
        options.openDevice = [this](const QString& path, int, QString*) {
            int fds[2];
            // Non-blocking, so that reading an empty pipe returns at once instead of stopping the
            // event loop the test runs on.
            if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
                return -1;
            }
            // Kept under the bare file name, the name tests pass to play(). An entry appears only
            // when the source opens the device, so its presence also shows that the source found
            // it.
            writers[QFileInfo(path).fileName()] = fds[1];
            return fds[0];
        };
    }
    ~RecordedDevices()
    {
        for (auto& [name, fd] : writers) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    // The file only gives the source a name to find. It stays empty, as the events travel through
    // the pipe.
    void plug(const QString& name)
    {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    // Writes the events in pieces of `chunk` bytes (a short read must not lose an event).
    void play(const QString& name, const std::vector<input_event>& events, size_t chunk = sizeof(input_event))
    {
        const auto* bytes = reinterpret_cast<const char*>(events.data());
        const size_t total = events.size() * sizeof(input_event);
        // With a 24-byte input_event, four events are 96 bytes; in chunks of 7 that makes 13 full
        // writes and a last one of 5.
        for (size_t offset = 0; offset < total; offset += chunk) {
            ASSERT_GT(::write(writers.at(name), bytes + offset, std::min(chunk, total - offset)), 0);
            // Lets the source read this piece before the next is written. Otherwise the pieces
            // could join up in the pipe and no read would end inside an event.
            QCoreApplication::processEvents();
        }
    }

    // Closing the only write end makes the reader see end of file, which stands for the lost
    // device.
    void unplug(const QString& name)
    {
        ::close(writers.at(name));
        // Keeps the destructor from closing this number again, when it may already belong to
        // another descriptor.
        writers[name] = -1;
        QFile::remove(dir.filePath(name));
    }

    QTemporaryDir dir;
    EvdevKeySource::Options options;
    std::map<QString, int> writers;
};

// Processes events until `done` or a generous deadline.
template <typename F> bool spinUntil(F done)
{
    const QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // Asks once more, so a condition met just as time ran out still counts.
    return done();
}

TEST(EvdevKeySource, DecodesRecordedStreams)
{
    struct Case {
        const char* name;
        std::vector<input_event> events;
        size_t chunk;
        // The changes reported, in order. Empty means the callback must not run at all.
        std::vector<bool> expected;
    };
    const std::vector<Case> cases = {
        {"press, autorepeat, release",
         {keyEvent(keyFn, 1), report(), keyEvent(keyFn, 2), keyEvent(keyFn, 2), report(), keyEvent(keyFn, 0), report()},
         sizeof(input_event),
         {true, false}},
        {"other keys are ignored",
         {keyEvent(KEY_A, 1), report(), keyEvent(KEY_A, 0), keyEvent(KEY_LEFTSHIFT, 1), report()},
         sizeof(input_event),
         {}},
        {"events split across reads", {keyEvent(keyFn, 1), report(), keyEvent(keyFn, 0), report()}, 7, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedDevices devices;
        devices.plug(QStringLiteral("event0"));
        EvdevKeySource source(devices.options);
        std::vector<bool> seen;
        ASSERT_EQ(source.start([&](bool held) { seen.push_back(held); }), KeyStateSource::StartResult::listening);
        devices.play(QStringLiteral("event0"), c.events, c.chunk);
        // With nothing expected this is true at once, so the extra turn of the event loop below is
        // what gives an unwanted report time to show up.
        spinUntil([&] { return seen.size() >= c.expected.size(); });
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        EXPECT_EQ(seen, c.expected);
    }
}

// The key counts as held while at least one keyboard holds it, so presses and releases that
// overlap on two keyboards give a single change each way.
TEST(EvdevKeySource, HeldOnAnyKeyboardAndReleasedWhenItsKeyboardIsUnplugged)
{
    RecordedDevices devices;
    devices.plug(QStringLiteral("event0"));
    devices.plug(QStringLiteral("event1"));
    EvdevKeySource source(devices.options);
    std::vector<bool> seen;
    ASSERT_EQ(source.start([&](bool held) { seen.push_back(held); }), KeyStateSource::StartResult::listening);
    EXPECT_EQ(source.watchedDevices().size(), 2);

    devices.play(QStringLiteral("event0"), {keyEvent(keyFn, 1), report()});
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 1; }));
    devices.play(QStringLiteral("event1"), {keyEvent(keyFn, 1), report()});
    devices.play(QStringLiteral("event0"), {keyEvent(keyFn, 0), report()});
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_EQ(seen, std::vector<bool>{true});  // still held on event1

    devices.unplug(QStringLiteral("event1"));  // pulled out while the key is down
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    EXPECT_EQ(source.watchedDevices().size(), 1);

    // The remaining keyboard still works.
    devices.play(QStringLiteral("event0"), {keyEvent(keyFn, 1), report()});
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 3; }));
}

TEST(EvdevKeySource, PicksUpKeyboardsPluggedInLater)
{
    RecordedDevices devices;
    devices.plug(QStringLiteral("event0"));
    EvdevKeySource source(devices.options);
    std::vector<bool> seen;
    ASSERT_EQ(source.start([&](bool held) { seen.push_back(held); }), KeyStateSource::StartResult::listening);
    devices.plug(QStringLiteral("event7"));
    // Without this wait play() could ask for a pipe that does not exist yet, and map::at would
    // throw.
    ASSERT_TRUE(spinUntil([&] { return devices.writers.count(QStringLiteral("event7")) > 0; }));
    devices.play(QStringLiteral("event7"), {keyEvent(keyFn, 1), report(), keyEvent(keyFn, 0), report()});
    ASSERT_TRUE(spinUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

// No opener is set, as the folder holds nothing to open.
TEST(EvdevKeySource, NothingToListenToWithoutAKeyboard)
{
    QTemporaryDir empty;
    EvdevKeySource::Options options;
    options.directory = empty.path();
    options.keyCode = keyFn;
    EvdevKeySource source(options);
    EXPECT_EQ(source.start([](bool) {}), KeyStateSource::StartResult::nothingToListenTo);
    EXPECT_TRUE(EvdevKeySource::survey(empty.path(), keyFn).empty());
}

}  // namespace
}  // namespace vocalith
