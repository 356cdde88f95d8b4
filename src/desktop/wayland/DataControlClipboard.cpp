/*
 * Holds a Wayland compositor's clipboard on a background thread, and saves and restores what
 * others put there. DataControlClipboard is a thin front: its calls become commands queued to a
 * DataControlOwner, shared by the clipboards of one display, whose thread alone touches the
 * Wayland objects. Counters under a mutex let callers wait until a text has been read. Saving asks
 * for the pipes on that thread but reads them on the caller's. When the last user goes, the
 * formats are passed in a simple framing to a separate keeper process, which holds them until
 * another selection replaces them.
 */
#include "desktop/wayland/DataControlClipboard.h"

#include "core/SystemLog.h"
#include "desktop/PipeWrite.h"
#include "desktop/RunOnOwnerThread.h"
#include "desktop/wayland/DataControlSelection.h"
#include "desktop/wayland/WaylandConnection.h"

#include <QDeadlineTimer>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vocalith {

namespace {

constexpr int connectTimeoutMs = 3000;
constexpr int sendTimeoutMs = 3000;
constexpr int handOverTimeoutMs = 3000;

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("DataControlClipboard"));
    return instance;
}

// The names one text is offered under: MIME types for Wayland applications, and the target names
// X11 applications traditionally ask for.
const QList<QByteArray> textTypes = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

// How long the formats still open are waited for, once one has come whole, when none of them
// moves: some applications leave the pipe of a type they list but cannot give open (GTK 3 does
// for its aliases of a text), and the paste would wait for them until the deadline. One that
// serves its types one after the other keeps moving.
constexpr int silentFormatMs = 250;

// Reads every pipe to its end, all at once, within the deadline and the snapshot's bound; what
// did not arrive whole is named in `lost`.
void readFormats(const QList<QByteArray>& types, QList<int> fds, int timeoutMs, PasteClipboard::Snapshot* snapshot)
{
    // types, fds, data and complete share one index. A closed pipe is marked by -1 in fds, which
    // takes it out of the next poll and out of the leftovers handled at the end.
    QList<QByteArray> data(types.size());
    QList<bool> complete(types.size(), false);
    qsizetype total = 0;
    const QDeadlineTimer deadline(timeoutMs);
    bool oneCame = false;
    QDeadlineTimer quietUntil(silentFormatMs);  // pushed on by every byte that arrives
    for (;;) {
        std::vector<pollfd> open;
        std::vector<qsizetype> which;
        for (qsizetype i = 0; i < fds.size(); ++i) {
            if (fds[i] >= 0) {
                open.push_back({fds[i], POLLIN, 0});
                which.push_back(i);
            }
        }
        // Until one format is whole only the deadline counts, so a slow holder gets the full time.
        // Afterwards the shorter wait wins: with a timeout of 2000 ms, if the text ends at 100 ms
        // and the other pipes stay silent, the loop stops at about 350 ms.
        const qint64 wait =
            oneCame ? std::min(quietUntil.remainingTime(), deadline.remainingTime()) : deadline.remainingTime();
        if (open.empty() || ::poll(open.data(), open.size(), int(std::max<qint64>(0, wait))) <= 0) {
            break;
        }
        for (size_t k = 0; k < open.size(); ++k) {
            if (!(open[k].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            const qsizetype i = which[k];
            char buffer[65536];
            // One read per ready pipe and round, of up to 64 KiB, so that a large format does not
            // keep the others from being emptied.
            const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            quietUntil.setRemainingTime(silentFormatMs);
            if (n > 0 && total + n <= PasteClipboard::snapshotLimit) {
                data[i].append(buffer, n);
                total += n;
                continue;
            }
            // Reached when this pipe is finished: 0 is the end of the data and the only success, a
            // negative count is a failed read, and a positive one is a chunk that would exceed the
            // bound shared by all formats.
            complete[i] = n == 0;
            oneCame = oneCame || complete[i];
            if (n < 0) {
                snapshot->lost.append(QStringLiteral("%1 (the read failed)").arg(QString::fromUtf8(types[i])));
            } else if (n > 0) {
                snapshot->lost.append(QStringLiteral("%1 (larger than the %2 MiB kept)")
                                          .arg(QString::fromUtf8(types[i]))
                                          .arg(PasteClipboard::snapshotLimit >> 20));
                // Gives the dropped format's bytes back to the shared bound, so that smaller
                // formats can still fit. The chunk just read was never added to the total.
                total -= data[i].size();
                data[i].clear();
            }
            ::close(fds[i]);
            fds[i] = -1;
        }
    }
    for (qsizetype i = 0; i < types.size(); ++i) {
        if (fds[i] >= 0) {
            ::close(fds[i]);
            // Names the limit that really ended the wait: the whole timeout, or the short silence
            // after another format had come.
            snapshot->lost.append(QStringLiteral("%1 (not given within %2 ms)")
                                      .arg(QString::fromUtf8(types[i]))
                                      .arg(deadline.hasExpired() ? timeoutMs : silentFormatMs));
        } else if (complete[i]) {
            snapshot->formats.append({types[i], data[i], {}});
        }
    }
}

// Starts `program keep-clipboard` on its own, with the text on its standard input.
void startKeeper(const QString& program, const QList<PasteClipboard::Format>& formats)
{
    int pipeFds[2];
    // Close-on-exec keeps the write end out of the keeper. If it inherited a copy, its standard
    // input would never reach the end. The copy made for standard input does not carry the flag
    // and stays open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own detaches the keeper from the application's terminal and process group,
    // so signals sent to those do not end it too.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const QByteArray path = program.toLocal8Bit();
    char* argv[] = {const_cast<char*>(path.constData()), const_cast<char*>("keep-clipboard"), nullptr};
    pid_t pid = -1;
    const int started = posix_spawn(&pid, path.constData(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeFds[0]);
    if (started != 0) {
        ::close(pipeFds[1]);
        log().error(u"Cannot start the clipboard keeper: the clipboard goes with the application");
        return;
    }
    // All formats go over, each with its type, not just the text. Short writes are continued from
    // where they stopped, an interrupted one is repeated, and closing the pipe afterwards tells
    // the keeper that it has everything.
    const QByteArray framed = DataControlClipboard::encodeFormats(formats);
    qsizetype done = 0;
    while (done < framed.size()) {
        const ssize_t n = writeWithoutSigpipe(pipeFds[1], framed.constData() + done, size_t(framed.size() - done));
        if (n <= 0 && errno != EINTR) {
            break;
        }
        done += std::max<ssize_t>(n, 0);
    }
    ::close(pipeFds[1]);
    log().info(u"The clipboard keeper holds the clipboard after the application");
}

}  // namespace

// The clipboard of one compositor, held by a thread of its own for as long as a service uses it.
// The Wayland objects are used on that thread only; other threads hand it commands.
class DataControlOwner {
public:
    DataControlOwner(QString displayName, QString keeper)
        : m_displayName(std::move(displayName)), m_keeper(std::move(keeper)), m_wake(::eventfd(0, EFD_CLOEXEC))
    {
        // Started in the body rather than the initialiser list, because run() uses members
        // declared after m_thread, which must be constructed by then.
        m_thread = std::thread([this] { run(); });
    }

    // Blocks until the thread has finished, including the hand-over to the keeper, which may wait
    // for handOverTimeoutMs. The eventfd is closed only after the join, since the thread polls it.
    ~DataControlOwner()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        ::eventfd_write(m_wake, 1);
        m_thread.join();
        ::close(m_wake);
    }

    // Sets the clipboard without waiting.
    void offer(QList<PasteClipboard::Format> formats)
    {
        post([this, formats = std::move(formats)](DataControlSelection* selection) {
            if (selection) {
                selection->set(formats);
                // Remembered for the keeper, which is started from these formats when the thread
                // stops.
                m_lastFormats = formats;
            }
        });
    }

    // Sets the clipboard and waits until the request went to the compositor.
    bool own(QList<PasteClipboard::Format> formats)
    {
        bool owned = false;
        const bool ran = runAndWait([&owned, this, formats = std::move(formats)](DataControlSelection* selection) {
            if (selection) {
                selection->set(formats);
                m_lastFormats = formats;
                // A roundtrip, not a flush: the paste chord goes out on another connection next,
                // and the compositor must have made us the owner (and told the focused
                // application) before it passes the chord on.
                owned = m_connection && m_connection->roundtrip(sendTimeoutMs);
            }
        });
        return ran && owned;
    }

    void release()
    {
        runAndWait([this](DataControlSelection* selection) {
            if (selection) {
                selection->clear();
                m_connection->flush(sendTimeoutMs);
            }
        });
    }

    PasteClipboard::Snapshot save(int timeoutMs)
    {
        PasteClipboard::Snapshot snapshot;
        QList<QByteArray> types;
        QList<int> fds;
        // A roundtrip first, so that the offer of the latest selection has arrived. Every type
        // is asked for at once: the holder answers them side by side within the one deadline.
        const bool ran = runAndWait([&](DataControlSelection* selection) {
            // A selection is only ever handed out together with a live m_connection, because
            // selection() drops both when either cannot be made. The commands rely on this when
            // they use the connection unchecked.
            if (!selection || !m_connection->roundtrip(timeoutMs)) {
                return;
            }
            snapshot.answered = true;
            // Our own formats are copied from memory, without pipes. types and fds then stay
            // empty, as they do when nobody holds the clipboard, and readFormats returns at once.
            if (selection->owned()) {
                snapshot.held = true;
                snapshot.formats = selection->ownFormats();
            } else if (selection->othersHold()) {
                snapshot.held = true;
                types = selection->offeredTypes();
                for (const QByteArray& type : types) {
                    fds.append(selection->receive(type));
                }
                // Requests are buffered on our side; until they are flushed the holder does not
                // know that it should write.
                m_connection->flush(sendTimeoutMs);
            }
        });
        if (!ran) {
            snapshot.answered = false;
            for (const int fd : fds) {
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            return snapshot;
        }
        // Runs on the caller's thread, so a slow holder does not keep the owner's thread from
        // serving other requests.
        readFormats(types, fds, timeoutMs, &snapshot);
        return snapshot;
    }

    long transfers() const
    {
        const std::lock_guard lock(m_mutex);
        return m_transfers;
    }

    long requests() const
    {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }

    // Take `seen` from transfers() before causing the paste. The condition is tested before
    // sleeping, so a transfer finished between the two calls counts and returns true at once;
    // false means that the time ran out.
    bool waitForTransfer(long seen, int timeoutMs) const
    {
        std::unique_lock lock(m_mutex);
        return m_served.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_transfers > seen; });
    }

    // Ignores reads that began earlier. If requests() gave 3 before the paste, a slow reader
    // finishing request 3 does not end the wait, since 3 > 3 is false; a served request 4 does.
    bool waitForTransferAskedAfter(long asked, int timeoutMs) const
    {
        std::unique_lock lock(m_mutex);
        return m_served.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return m_lastServedRequest > asked; });
    }

    // One owner for each display name, so that services in this process do not take the clipboard
    // from each other. The map holds weak pointers only: the owner ends with its last user, and
    // the next call makes a new one. The keeper matters only to the call that creates the owner.
    // The lock spans lookup and creation, so two threads cannot both create one.
    static std::shared_ptr<DataControlOwner> forDisplay(const QString& displayName, const QString& keeper)
    {
        static std::mutex mutex;
        static std::map<QString, std::weak_ptr<DataControlOwner>> owners;
        const std::lock_guard lock(mutex);
        std::shared_ptr<DataControlOwner> owner = owners[displayName].lock();
        if (!owner) {
            owner = std::make_shared<DataControlOwner>(displayName, keeper);
            owners[displayName] = owner;
        }
        return owner;
    }

private:
    using Command = std::function<void(DataControlSelection*)>;

    // Safe to call from another thread: the command is queued under the lock and the eventfd then
    // wakes the owner's poll. Several posts may merge into one wake-up, which loses nothing
    // because run() takes the whole queue.
    void post(Command command)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_commands.push_back(std::move(command));
        }
        ::eventfd_write(m_wake, 1);
    }

    // Runs `command` on the owner's thread and waits for it (see runOnOwnerThread).
    bool runAndWait(Command command)
    {
        // The limit passed on is 3000 + 3000 = 6000 ms, since the command may first have to wait
        // for a connection to be made.
        return runOnOwnerThread(
            [this](std::function<void()> queued) {
                post([queued = std::move(queued)](DataControlSelection*) { queued(); });
            },
            [this, command = std::move(command)] { command(selection()); },
            std::chrono::milliseconds(connectTimeoutMs + handOverTimeoutMs));
    }

    // Connects on the first command, and again after the connection broke.
    DataControlSelection* selection()
    {
        if (!m_connection || m_connection->isBroken()) {
            // The selection is built on the connection, so it has to go before the connection is
            // replaced.
            m_selection.reset();
            QString problem;
            m_connection = WaylandConnection::connect(m_displayName, connectTimeoutMs, &problem);
            m_selection = m_connection ? DataControlSelection::open(*m_connection, &problem) : nullptr;
            if (!m_selection) {
                log().error(u"The clipboard cannot be set: %1", {pub(problem)});
                // Without a connection run() sleeps until the next command, and that command tries
                // to connect anew.
                m_connection.reset();
                return nullptr;
            }
            // Only reads of a text count: a clipboard manager reading the transient hint is not a paste.
            m_selection->onRequested = [this](const QByteArray& type) -> long {
                const std::lock_guard lock(m_mutex);
                return PasteClipboard::isTextType(type) ? ++m_requests : 0;
            };
            // Served requests may finish out of order, so the highest number is kept: 5 followed
            // by 4 leaves 5. Waiters are notified after the lock is released, so they can take it
            // at once.
            m_selection->onServed = [this](const QByteArray& type, long request) {
                if (!PasteClipboard::isTextType(type)) {
                    return;
                }
                {
                    const std::lock_guard lock(m_mutex);
                    ++m_transfers;
                    m_lastServedRequest = std::max(m_lastServedRequest, request);
                }
                m_served.notify_all();
            };
        }
        return m_selection.get();
    }

    // The owner's thread: runs queued commands, then sleeps until the compositor or another thread
    // has something for it. Once asked to stop, it hands the clipboard over and lets its Wayland
    // objects go.
    void run()
    {
        for (;;) {
            std::deque<Command> commands;
            {
                const std::lock_guard lock(m_mutex);
                if (m_stopping) {
                    break;
                }
                // The queue is swapped out so that commands run without the lock. A roundtrip
                // inside a command can dispatch a read request, whose callback locks m_mutex
                // itself; with the lock held that would deadlock.
                commands.swap(m_commands);
            }
            for (Command& command : commands) {
                command(selection());
            }
            if (!m_connection) {
                pollfd wake{m_wake, POLLIN, 0};
                ::poll(&wake, 1, -1);
                // Sets the counter back to zero, otherwise the next poll would return at once and
                // the loop would spin. Three posts make a count of 3, and one read clears it.
                eventfd_t count = 0;
                ::eventfd_read(m_wake, &count);
                continue;
            }
            if (!waitAndDispatch(*m_connection, m_wake, -1)) {
                log().error(u"The clipboard's connection to the compositor broke");
                // Nothing reconnects here: the next round finds no connection and sleeps until a
                // command arrives, which makes selection() connect again.
                m_selection.reset();
                m_connection.reset();
            }
        }
        if (m_selection && m_selection->owned() && !m_keeper.isEmpty()) {
            // The keeper takes the clipboard over while it is still ours, so nothing copied
            // after the application has gone is overwritten by it.
            startKeeper(m_keeper, m_lastFormats);
            const QDeadlineTimer deadline(handOverTimeoutMs);
            // Events must still be dispatched here: they bring the keeper's take-over, which ends
            // owned(), and any reads that arrive until then. If the keeper never takes over, the
            // deadline ends the wait.
            while (m_selection->owned() && !deadline.hasExpired() &&
                   waitAndDispatch(*m_connection, -1, int(std::max<qint64>(1, deadline.remainingTime())))) {
            }
        }
        m_selection.reset();
        if (m_connection) {
            m_connection->flush(200);
        }
    }

    const QString m_displayName;
    const QString m_keeper;
    const int m_wake;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_served;
    bool m_stopping = false;
    std::deque<Command> m_commands;
    long m_transfers = 0;
    long m_requests = 0;
    long m_lastServedRequest = 0;
    std::thread m_thread;
    // The owner's thread's alone.
    std::unique_ptr<WaylandConnection> m_connection;
    // Declared after m_connection, so that it is destroyed before the connection it uses.
    std::unique_ptr<DataControlSelection> m_selection;
    QList<PasteClipboard::Format> m_lastFormats;
};

DataControlClipboard::DataControlClipboard(Options options) : m_options(std::move(options)) {}

DataControlClipboard::~DataControlClipboard() = default;

// Made on first use, so constructing a clipboard starts no thread. Until then the counters below
// read 0 and the waits return false at once, without creating an owner.
DataControlOwner& DataControlClipboard::owner()
{
    std::call_once(m_ownerMade,
                   [this] { m_owner = DataControlOwner::forDisplay(m_options.displayName, m_options.keeperProgram); });
    return *m_owner;
}

void DataControlClipboard::write(const QString& text)
{
    owner().offer(textFormats(text, textTypes));
}

PasteClipboard::Snapshot DataControlClipboard::save(int timeoutMs)
{
    return owner().save(timeoutMs);
}

bool DataControlClipboard::own(const QString& text)
{
    return owner().own(pasteFormats(text, textTypes));
}

// A snapshot that held nothing is restored by clearing our selection; otherwise the saved formats
// are offered again, and the result tells whether the compositor answered in time.
bool DataControlClipboard::restore(const Snapshot& saved)
{
    if (!saved.held) {
        owner().release();
        return true;
    }
    return owner().own(saved.formats);
}

void DataControlClipboard::release()
{
    owner().release();
}

long DataControlClipboard::transfers() const
{
    return m_owner ? m_owner->transfers() : 0;
}

bool DataControlClipboard::waitForTransfer(long seen, int timeoutMs) const
{
    return m_owner && m_owner->waitForTransfer(seen, timeoutMs);
}

long DataControlClipboard::requests() const
{
    return m_owner ? m_owner->requests() : 0;
}

bool DataControlClipboard::waitForTransferAskedAfter(long asked, int timeoutMs) const
{
    return m_owner && m_owner->waitForTransferAskedAfter(asked, timeoutMs);
}

// Uses a short-lived connection of its own, so that asking neither starts the owner's thread nor
// touches the clipboard. The result is empty when there is no connection or no protocol was found,
// and `reason` receives the explanation.
QString DataControlClipboard::protocol(const QString& displayName, QString* reason)
{
    QString problem;
    const auto connection = WaylandConnection::connect(displayName, 2000, &problem);
    const QString found = connection ? DataControlSelection::protocolOf(*connection, &problem) : QString();
    if (reason) {
        *reason = problem;
    }
    return found;
}

// Each format is a line with the sizes of type and data in bytes, followed by both without
// separators. "text/plain" holding "Hi" becomes "10 2", a newline, then "text/plainHi". As lengths
// mark the borders, the data may contain newlines or zero bytes.
QByteArray DataControlClipboard::encodeFormats(const QList<Format>& formats)
{
    QByteArray framed;
    for (const Format& format : formats) {
        framed += QByteArray::number(format.type.size()) + ' ' + QByteArray::number(format.data.size()) + '\n';
        framed += format.type + format.data;
    }
    return framed;
}

// Reads back what encodeFormats wrote, and rejects the whole input if one header is malformed or
// promises more than is there. Empty input is valid and gives an empty list.
std::optional<QList<PasteClipboard::Format>> DataControlClipboard::decodeFormats(const QByteArray& framed)
{
    QList<Format> formats;
    qsizetype at = 0;
    while (at < framed.size()) {
        const qsizetype lineEnd = framed.indexOf('\n', at);
        const QList<QByteArray> sizes = framed.mid(at, lineEnd < 0 ? 0 : lineEnd - at).split(' ');
        bool typeOk = false, dataOk = false;
        const qsizetype typeSize = sizes.size() == 2 ? sizes[0].toLongLong(&typeOk) : -1;
        const qsizetype dataSize = sizes.size() == 2 ? sizes[1].toLongLong(&dataOk) : -1;
        // The data size is compared with what is left rather than added to the position, so a huge
        // number cannot overflow. For "10 2" in a frame of 17 bytes the newline is at 4 and 17 - 4
        // - 1 - 10 = 2 bytes remain: 2 passes, 3 is refused. A type cut short makes the remainder
        // negative, which fails too.
        if (lineEnd < 0 || !typeOk || !dataOk || typeSize <= 0 || typeSize > 1024 || dataSize < 0 ||
            dataSize > framed.size() - lineEnd - 1 - typeSize) {
            return std::nullopt;
        }
        at = lineEnd + 1;
        formats.append({framed.mid(at, typeSize), framed.mid(at + typeSize, dataSize), {}});
        at += typeSize + dataSize;
    }
    return formats;
}

// The keeper process's work: takes the selection and serves it, blocking without a time limit
// until someone else takes over or the connection breaks. Returns 1 if it could not begin to hold
// anything, otherwise 0.
int DataControlClipboard::keep(const QByteArray& framedFormats, const QString& displayName)
{
    const std::optional<QList<Format>> formats = decodeFormats(framedFormats);
    if (!formats || formats->isEmpty()) {
        log().error(u"The clipboard keeper was given nothing it can hold");
        return 1;
    }
    QString problem;
    auto connection = WaylandConnection::connect(displayName, connectTimeoutMs, &problem);
    std::unique_ptr<DataControlSelection> selection =
        connection ? DataControlSelection::open(*connection, &problem) : nullptr;
    if (!selection) {
        log().error(u"The clipboard keeper cannot hold the text: %1", {pub(problem)});
        return 1;
    }
    selection->set(*formats);
    while (selection->owned() && waitAndDispatch(*connection, -1, -1)) {
    }
    return 0;
}

// The path of the running executable, but only if its file name is exactly vocalith-desktop, so
// another program using this class is not started as a keeper. Linux appends " (deleted)" to the
// link once the file is removed, which fails the comparison too. An empty result means no
// hand-over in run().
QString DataControlClipboard::thisProgramAsKeeper()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString program = self.symLinkTarget();
    return QFileInfo(program).fileName() == QLatin1String("vocalith-desktop") ? program : QString();
}

}  // namespace vocalith
