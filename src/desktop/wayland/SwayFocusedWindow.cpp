/*
 * Finds which window sway has focused by fetching its window tree as JSON over the IPC socket, and
 * tells from the files beside a process's executable whether it runs Chromium's engine. A query
 * picks the socket path, exchanges one request and one reply on a fresh connection, then searches
 * the parsed tree depth first for the focused node. No state is kept between calls, and a failed
 * step ends in an empty optional rather than an error text.
 */
#include "desktop/wayland/SwayFocusedWindow.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vocalith {

namespace {

constexpr char magic[] = "i3-ipc";
// Leaves out the terminating NUL, which is not sent: 6 bytes of magic and two 32-bit numbers make
// a header of 14 bytes.
constexpr std::size_t magicLength = sizeof magic - 1;
constexpr std::uint32_t getTree = 4;
constexpr std::uint32_t largestAnswer = 64U << 20;

// Reads exactly `size` bytes before the deadline.
bool readAll(int fd, char* into, std::size_t size, const QElapsedTimer& clock, int timeoutMs)
{
    std::size_t got = 0;
    while (got < size) {
        // Worked out anew on each pass from a clock that askTree shares between header and body,
        // so a peer that sends in small pieces cannot stretch the total wait.
        const qint64 left = timeoutMs - clock.elapsed();
        pollfd ready{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0) {
            return false;
        }
        const ssize_t n = ::read(fd, into + got, size - got);
        // 0 means the peer closed before `size` bytes came; a partial answer is given up.
        if (n <= 0) {
            return false;
        }
        got += std::size_t(n);
    }
    return true;
}

std::optional<QByteArray> askTree(const QString& socketPath, int timeoutMs)
{
    const QByteArray path = socketPath.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that fills sun_path entirely is refused too, so the zeroed address keeps a NUL after
    // the copied bytes.
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    QElapsedTimer clock;
    clock.start();
    std::optional<QByteArray> answer;
    char header[magicLength + 8];
    std::memcpy(header, magic, magicLength);
    // Payload length, then message type, in the machine's own byte order as the IPC expects; the
    // tree request has no payload.
    const std::uint32_t request[2] = {0, getTree};
    std::memcpy(header + magicLength, request, sizeof request);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, header, sizeof header, MSG_NOSIGNAL) == ssize_t(sizeof header) &&
        readAll(fd, header, sizeof header, clock, timeoutMs) && std::memcmp(header, magic, magicLength) == 0) {
        std::uint32_t reply[2];
        std::memcpy(reply, header + magicLength, sizeof reply);
        // The length comes from the peer, so it is checked against the limit of 64 MiB before a
        // buffer of that size is allocated.
        if (reply[1] == getTree && reply[0] <= largestAnswer) {
            QByteArray json(qsizetype(reply[0]), Qt::Uninitialized);
            if (readAll(fd, json.data(), std::size_t(json.size()), clock, timeoutMs)) {
                answer = std::move(json);
            }
        }
    }
    ::close(fd);
    return answer;
}

// Tests the node itself before its children, and tiled children before floating ones. The root has
// depth 0; a node at depth 65 is still tested but its children are not visited, which bounds the
// recursion.
std::optional<QJsonObject> focusedNode(const QJsonObject& node, int depth)
{
    if (node.value(QLatin1String("focused")).toBool()) {
        return node;
    }
    if (depth > 64) {
        return std::nullopt;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue& child : node.value(QLatin1String(children)).toArray()) {
            if (std::optional<QJsonObject> found = focusedNode(child.toObject(), depth + 1)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<SwayFocusedWindow> SwayFocusedWindow::fromTree(const QByteArray& json)
{
    const QJsonDocument tree = QJsonDocument::fromJson(json);
    if (!tree.isObject()) {
        return std::nullopt;
    }
    const std::optional<QJsonObject> node = focusedNode(tree.object(), 0);
    // A focused workspace or output holds no window.
    if (!node || !node->contains(QLatin1String("pid"))) {
        return std::nullopt;
    }
    SwayFocusedWindow window;
    window.processId = long(node->value(QLatin1String("pid")).toDouble());
    window.native = node->value(QLatin1String("shell")).toString() == QLatin1String("xdg_shell");
    window.appId = node->value(QLatin1String("app_id")).toString();
    // A missing object or key reads as an empty string, so a node without window properties simply
    // leaves the class empty.
    window.x11Class =
        node->value(QLatin1String("window_properties")).toObject().value(QLatin1String("class")).toString();
    return window;
}

std::optional<SwayFocusedWindow> SwayFocusedWindow::query(const QString& socketPath, int timeoutMs)
{
    const QString path = socketPath.isEmpty() ? qEnvironmentVariable("SWAYSOCK") : socketPath;
    if (path.isEmpty()) {
        return std::nullopt;
    }
    const std::optional<QByteArray> tree = askTree(path, timeoutMs);
    return tree ? fromTree(*tree) : std::nullopt;
}

bool runsChromiumEngine(long processId)
{
    if (processId <= 0) {
        return false;
    }
    const QFileInfo executable(QStringLiteral("/proc/%1/exe").arg(processId));
    const QDir beside = QFileInfo(executable.symLinkTarget()).dir();
    // The ICU data file alone is not enough: one of the two V8 snapshot files must sit beside it.
    return beside.exists(QStringLiteral("icudtl.dat")) && (beside.exists(QStringLiteral("v8_context_snapshot.bin")) ||
                                                           beside.exists(QStringLiteral("snapshot_blob.bin")));
}

}  // namespace vocalith
