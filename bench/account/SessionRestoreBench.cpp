// Session restore at launch against the local fake backend: read the session file, refresh
// the session, store the new one, fetch both speech keys. A single key request is measured
// beside it, so the restore can be read as a multiple of one backend round trip.

#include "account/BackendAuthClient.h"
#include "account/FileSessionStore.h"
#include "speech/NetworkHTTPSession.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace vocalith {
namespace {

// Measures a whole session restore, and one key request beside it, against a backend running as a
// child process. The setup in main goes in order: home directories moved to a temporary one,
// backend started, transport and store created, one session seeded on both sides. The benchmark
// functions take only the library's state, so they reach that setup through these variables, which
// must be set before the benchmarks run. Each successful restore saves the refreshed session, and
// the next one starts from it.
QProcess* backendProcess = nullptr;
QUrl backendURL;
FileSessionStore* store = nullptr;
std::shared_ptr<NetworkHTTPSession> transport;

bool startBackend()
{
    backendProcess = new QProcess;
    backendProcess->start(QStringLiteral("/usr/bin/python3"),
                          {QStringLiteral(VOCALITH_SOURCE_DIR "/tests/fakes/backend_fake.py")});
    // Each wait allows 30 seconds and also ends when the process exits, so a backend that dies
    // early gives false. A half-received line stays buffered until its end arrives; "PORT 4321"
    // then gives port 4321 on the loopback address.
    while (backendProcess->waitForReadyRead(30000)) {
        while (backendProcess->canReadLine()) {
            const QByteArray line = backendProcess->readLine().trimmed();
            if (line.startsWith("PORT ")) {
                backendURL = QUrl(QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(line.mid(5)));
                return true;
            }
        }
    }
    return false;
}

void stopBackend()
{
    // End of input on stdin is the cue to exit; the kill comes only after ten seconds without one.
    backendProcess->closeWriteChannel();
    if (!backendProcess->waitForFinished(10000)) {
        backendProcess->kill();
        backendProcess->waitForFinished();
    }
    delete backendProcess;
}

bool seedSession()
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                QStringLiteral("--data-binary"),
                QStringLiteral(R"({"accessToken":"bench-access","refreshToken":"bench-refresh"})"),
                backendURL.toString() + QStringLiteral("/_control/session")});
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0) {
        return false;
    }
    // The store gets the same token pair as the backend, so the first restore loads a refresh
    // token the backend was given.
    return store
        ->saveSession(AuthSession{QStringLiteral("bench-access"), QStringLiteral("bench-refresh"),
                                  QDateTime::currentDateTimeUtc(), QStringLiteral("user-1"),
                                  QStringLiteral("user@example.com")})
        .ok();
}

QCoro::Task<bool> restoreSession(BackendAuthClient& backend)
{
    const auto loaded = store->loadSession();
    if (!loaded || !loaded.value()) {
        co_return false;
    }
    const auto refreshed = co_await backend.refreshSession(loaded.value()->refreshToken);
    if (!refreshed || !store->saveSession(refreshed.value())) {
        co_return false;
    }
    const auto openAIKey = co_await backend.fetchAPIKey(refreshed.value().accessToken);
    const auto deepgramKey = co_await backend.fetchDeepgramKey(refreshed.value().accessToken);
    // Results are checked only here, so the second key is requested even when the first failed.
    // The calls run one after another: a full restore makes three, one refresh and two fetches.
    co_return openAIKey.ok() && deepgramKey.ok();
}

void BM_SessionRestore(benchmark::State& state)
{
    BackendAuthClient backend(backendURL, transport);
    for (auto _ : state) {
        if (!QCoro::waitFor(restoreSession(backend))) {
            state.SkipWithError("session restore failed");
            break;
        }
    }
}

// The token is taken by value so that the coroutine's frame owns it. The client may be a reference
// because the caller blocks in waitFor until the task is done.
QCoro::Task<bool> fetchOneKey(BackendAuthClient& backend, QString accessToken)
{
    const auto key = co_await backend.fetchAPIKey(std::move(accessToken));
    co_return key.ok();
}

void BM_SingleKeyRequest(benchmark::State& state)
{
    BackendAuthClient backend(backendURL, transport);
    // Loaded before the loop, so that reading the file stays out of the timing.
    const QString accessToken = store->loadSession().value()->accessToken;
    for (auto _ : state) {
        if (!QCoro::waitFor(fetchOneKey(backend, accessToken))) {
            state.SkipWithError("key request failed");
            break;
        }
    }
}

// Wall time, because the wait for the backend would hardly show as CPU time.
BENCHMARK(BM_SessionRestore)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleKeyRequest)
    ->Iterations(1)
    ->Repetitions(20)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    using namespace vocalith;
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    qputenv("HOME", scratch.path().toUtf8());
    qputenv("XDG_DATA_HOME", (scratch.path() + QStringLiteral("/data")).toUtf8());
    benchmark::Initialize(&argc, argv);
    if (!startBackend()) {
        std::fputs("the fake backend did not start\n", stderr);
        return 1;
    }
    transport = std::make_shared<NetworkHTTPSession>();
    FileSessionStore sessionStore;
    store = &sessionStore;
    if (!seedSession()) {
        std::fputs("could not seed the session\n", stderr);
        stopBackend();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    transport.reset();
    stopBackend();
    return 0;
}
