// From a chunk entering the chunk stream to its arrival at a WebSocket server on another
// thread of this process: an upper bound of the client's chunk-to-send time. Prints p50, p99
// and the maximum in microseconds.
#include "speech/DeepgramStreamingClient.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

using namespace vocalith;
using Clock = std::chrono::steady_clock;

namespace {

// Measures delivery time by carrying the send time inside the data. A timer on the main thread
// writes the current time into the first eight bytes of each chunk and pushes it into the stream
// that the client reads. The server's handler, on its own thread, subtracts that stamp from its
// own reading of the same steady clock and stores the difference under a mutex. A second timer on
// the main thread ends the loop once every chunk is counted, after which the server is torn down
// and the values are sorted.
class AnyKey : public DeepgramKeyProviding {
public:
    QString currentDeepgramKey() const override { return QStringLiteral("bench"); }
    QString deepgramKeyFor(const QUrl&) const override { return currentDeepgramKey(); }
};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    constexpr int chunks = 2000;
    constexpr qsizetype chunkBytes = 2730;

    std::mutex lock;
    std::vector<qint64> latencies;

    QThread serverThread;
    serverThread.start();
    auto* server = new QWebSocketServer(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    // Port 0 lets the system pick a free port, which is read back for the client's URL.
    server->listen(QHostAddress::LocalHost, 0);
    const quint16 port = server->serverPort();
    QObject::connect(server, &QWebSocketServer::newConnection, server, [server, &lock, &latencies] {
        QWebSocket* socket = server->nextPendingConnection();
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [&lock, &latencies](const QByteArray& m) {
            qint64 sent = 0;
            std::memcpy(&sent, m.constData(), sizeof sent);
            std::lock_guard guard(lock);
            latencies.push_back(nowNs() - sent);
        });
    });
    // The handlers use the server and its sockets as context objects, so after this move they run
    // on the server thread and not on the main loop being measured.
    server->moveToThread(&serverThread);

    AnyKey key;
    DeepgramStreamingClient client(key, QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    auto audio = AsyncStream<QByteArray>::create();
    auto events = client.transcribeStream(audio);

    int pushed = 0;
    QTimer pacer;
    pacer.setInterval(1);  // faster than capture (one block per ~85 ms) to load the path
    QObject::connect(&pacer, &QTimer::timeout, [&] {
        // The stream is finished one tick after the last push, when pushed has reached 2000.
        if (pushed == chunks) {
            pacer.stop();
            audio->finish();
            return;
        }
        QByteArray chunk(chunkBytes, '\0');
        // Stamped after the chunk is allocated, so that filling it is not counted.
        const qint64 t = nowNs();
        std::memcpy(chunk.data(), &t, sizeof t);
        audio->push(chunk);
        ++pushed;
    });
    QTimer::singleShot(500, &pacer, qOverload<>(&QTimer::start));  // after the handshake
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::lock_guard guard(lock);
        if (latencies.size() >= size_t(chunks)) {
            app.quit();
        }
    });
    poll.start(50);
    // Ends the run after two minutes if chunks are missing; the figures then cover those that
    // arrived.
    QTimer::singleShot(120000, &app, &QCoreApplication::quit);
    app.exec();

    events.reset();
    // The server is deleted on the thread it lives on, while that thread's event loop still runs
    // to take the call. Once wait() returns, latencies can be read without the lock.
    QMetaObject::invokeMethod(
        server, [server] { delete server; }, Qt::BlockingQueuedConnection);
    serverThread.quit();
    serverThread.wait();

    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) {
        std::puts("no chunk arrived");
        return 1;
    }
    // Picks by rank from the sorted values and turns nanoseconds into microseconds. With 2000
    // values, q = 0.5 reads index 1000; the min keeps q = 1 inside the list.
    const auto at = [&](double q) {
        return latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))] / 1000.0;
    };
    std::printf("chunks %zu  p50 %.1f us  p99 %.1f us  max %.1f us\n", latencies.size(), at(0.5), at(0.99),
                latencies.back() / 1000.0);
    return 0;
}
