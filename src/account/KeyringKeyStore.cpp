#include "account/KeyringKeyStore.h"

#include "core/SystemLog.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>
#include <qcoro/qcorofuture.h>
#include <qt6keychain/keychain.h>

#include <memory>
#include <optional>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("KeyringKeyStore"));
    return instance;
}

const QString serviceName = QStringLiteral("Vocalith");
const QString secretsName = QStringLiteral("org.freedesktop.secrets");

QString entryName(TranscriptionProvider provider)
{
    return provider == TranscriptionProvider::deepgram ? QStringLiteral("deepgram-api-key")
                                                       : QStringLiteral("openai-api-key");
}

// One thread, created after the application object, so that it gets Qt's GLib event
// dispatcher with a main context of its own: libsecret delivers its answers there.
QThreadPool& keyringThread()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(1);
        p->setExpiryTimeout(-1);
        return p;
    }();
    return *pool;
}

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString secret;
    bool timedOut = false;
};

// Runs one job to its end on the calling thread's event loop. Jobs are made on the heap and delete
// themselves once finished, as QtKeychain expects; one that outlives its time limit still finds
// its outcome alive when it finishes.
JobOutcome runJob(QKeychain::Job* job, std::function<QString(QKeychain::Job*)> secret = {})
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);  // never a plain file
    auto outcome = std::make_shared<JobOutcome>();
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [outcome, secret, &loop](QKeychain::Job* finished) {
        outcome->error = finished->error();
        outcome->errorString = finished->errorString();
        if (secret) {
            outcome->secret = secret(finished);
        }
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        outcome->timedOut = true;
        loop.quit();
    });
    limit.start(KeyringKeyStore::timeout);
    job->start();
    loop.exec();
    return *outcome;
}

Error failure(const JobOutcome& outcome, const char* what)
{
    if (outcome.timedOut) {
        return Error::make(KeyringError::timedOut,
                           QStringLiteral("The keyring did not answer in time (is it waiting to be unlocked?)."));
    }
    if (outcome.error == QKeychain::NoBackendAvailable) {
        return KeyringKeyStore::unavailableError();
    }
    if (outcome.error == QKeychain::AccessDeniedByUser || outcome.error == QKeychain::AccessDenied) {
        return Error::make(
            KeyringError::failed,
            QStringLiteral("The keyring refused to %1 the key: %2").arg(QLatin1String(what), outcome.errorString));
    }
    return Error::make(KeyringError::failed,
                       QStringLiteral("The key could not be %1 in the keyring: %2")
                           .arg(QLatin1String(what) == QLatin1String("store")  ? QStringLiteral("stored")
                                : QLatin1String(what) == QLatin1String("read") ? QStringLiteral("read")
                                                                               : QStringLiteral("removed"),
                                outcome.errorString));
}

Result<QString> readOnThisThread(TranscriptionProvider provider)
{
    if (!KeyringKeyStore::availability().available) {
        return KeyringKeyStore::unavailableError();
    }
    auto* job = new QKeychain::ReadPasswordJob(serviceName);
    job->setKey(entryName(provider));
    const JobOutcome outcome = runJob(
        job, [](QKeychain::Job* finished) { return static_cast<QKeychain::ReadPasswordJob*>(finished)->textData(); });
    if (!outcome.timedOut && outcome.error == QKeychain::EntryNotFound) {
        return QString();
    }
    if (outcome.timedOut || outcome.error != QKeychain::NoError) {
        return failure(outcome, "read");
    }
    return outcome.secret;
}

Result<void> writeOnThisThread(TranscriptionProvider provider, const QString& key)
{
    if (!KeyringKeyStore::availability().available) {
        return KeyringKeyStore::unavailableError();
    }
    auto* job = new QKeychain::WritePasswordJob(serviceName);
    job->setKey(entryName(provider));
    job->setTextData(key);
    const JobOutcome outcome = runJob(job);
    if (outcome.timedOut || outcome.error != QKeychain::NoError) {
        return failure(outcome, "store");
    }
    return {};
}

Result<void> removeOnThisThread(TranscriptionProvider provider)
{
    if (!KeyringKeyStore::availability().available) {
        return KeyringKeyStore::unavailableError();
    }
    auto* job = new QKeychain::DeletePasswordJob(serviceName);
    job->setKey(entryName(provider));
    const JobOutcome outcome = runJob(job);
    if (!outcome.timedOut && (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)) {
        return {};
    }
    return failure(outcome, "remove");
}

// Runs `function` on the keyring thread. The future is a promise's, never the task's own: waiting
// for a task's future may run it on the waiting thread instead, and QtKeychain's jobs must all
// run on the one thread its job queue lives on. Results travel as optionals: QFuture wants a
// type it can make empty.
template <typename Function> auto onKeyringThread(Function function)
{
    using R = std::optional<decltype(function())>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    keyringThread().start([promise, function = std::move(function)]() mutable {
        promise->addResult(R(function()));
        promise->finish();
    });
    return future;
}

QFuture<std::optional<Result<void>>> writeLater(TranscriptionProvider provider, const QString& key)
{
    return onKeyringThread([provider, key] { return writeOnThisThread(provider, key); });
}

}  // namespace

Availability KeyringKeyStore::availability(bool orStartable)
{
    // Without an address Qt would launch a bus of its own, which no keyring is on.
    const QString runtimeBus = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus");
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
        (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") || !QFileInfo::exists(runtimeBus))) {
        return {false, QStringLiteral("There is no session bus, so no keyring can be reached.")};
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return {false, QStringLiteral("There is no session bus, so no keyring can be reached.")};
    }
    QDBusConnectionInterface* busInterface = bus.interface();
    if (busInterface->isServiceRegistered(secretsName).value() ||
        (orStartable && busInterface->activatableServiceNames().value().contains(secretsName))) {
        return {true, {}};
    }
    if (!orStartable) {
        return {false, QStringLiteral("No Secret Service is running.")};
    }
    return {false, QStringLiteral("No Secret Service (a keyring such as GNOME Keyring or KeePassXC with its Secret "
                                  "Service on) runs in this session.")};
}

Error KeyringKeyStore::unavailableError()
{
    return Error::make(KeyringError::unavailable,
                       availability().reason +
                           QStringLiteral(" Keys are never kept in a plain file: start a keyring, or set "
                                          "OPENAI_API_KEY or DEEPGRAM_API_KEY in the environment Vocalith starts in."));
}

Result<QString> KeyringKeyStore::checkKey(const QString& key)
{
    const QString value = key.trimmed();
    if (value.isEmpty()) {
        return Error::make(KeyringError::invalidKey, QStringLiteral("The key is empty."));
    }
    for (const QChar c : value) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            return Error::make(KeyringError::invalidKey,
                               c == u'\n' || c == u'\r'
                                   ? QStringLiteral("The key holds a line break: paste the key alone, on one line.")
                                   : QStringLiteral("The key holds white space or control characters inside it."));
        }
    }
    if (value.size() > 1024) {
        return Error::make(KeyringError::invalidKey, QStringLiteral("The key is longer than 1024 characters."));
    }
    return value;
}

QString KeyringKeyStore::masked(const QString& key)
{
    if (key.isEmpty()) {
        return {};
    }
    // A short key shows nothing of itself.
    return key.size() < 12 ? QStringLiteral("…") : QStringLiteral("…") + key.right(4);
}

QCoro::Task<Result<QString>> KeyringKeyStore::read(TranscriptionProvider provider)
{
    co_return *co_await onKeyringThread([provider] { return readOnThisThread(provider); });
}

QCoro::Task<Result<void>> KeyringKeyStore::write(TranscriptionProvider provider, QString key)
{
    const Result<QString> checked = checkKey(key);
    if (!checked) {
        co_return checked.error();
    }
    // The future is made outside the awaited expression: GCC 12 destroys a lambda's captures
    // twice when the lambda is a temporary of an expression that is awaited.
    QFuture<std::optional<Result<void>>> pending = writeLater(provider, checked.value());
    // The result is read from the finished future rather than from the awaited value: GCC 14
    // takes the awaited value's copy in the coroutine frame for one that may be uninitialised.
    co_await pending;
    const Result<void> written = *pending.result();
    if (!written) {
        log().error(u"Key not stored: %1", {pub(written.error().description)});
    }
    co_return written;
}

QCoro::Task<Result<void>> KeyringKeyStore::remove(TranscriptionProvider provider)
{
    co_return *co_await onKeyringThread([provider] { return removeOnThisThread(provider); });
}

Result<QString> KeyringKeyStore::readNow(TranscriptionProvider provider)
{
    return *onKeyringThread([provider] { return readOnThisThread(provider); }).result();
}

Result<void> KeyringKeyStore::writeNow(TranscriptionProvider provider, const QString& key)
{
    const Result<QString> checked = checkKey(key);
    if (!checked) {
        return checked.error();
    }
    const QString value = checked.value();
    return *onKeyringThread([provider, value] { return writeOnThisThread(provider, value); }).result();
}

Result<void> KeyringKeyStore::removeNow(TranscriptionProvider provider)
{
    return *onKeyringThread([provider] { return removeOnThisThread(provider); }).result();
}

}  // namespace vocalith
