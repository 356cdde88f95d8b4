#include "speech/NetworkHTTPSession.h"

#include "core/SecretRedaction.h"
#include "core/ThreadHop.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <chrono>
#include <optional>

namespace vocalith {

namespace {

// A success body larger than this is no answer of the services we call.
constexpr qsizetype successBodyLimit = 64 * 1024 * 1024;
// Bytes that must move within the idle limit for the transfer to count as alive: a server
// that drips a byte now and then is as stuck as one that sends nothing.
constexpr qint64 minimumProgress = 1024;

// VOCALITH_NETWORK_IDLE_TIMEOUT (seconds) replaces every request's idle limit, for a line
// slower or a test quicker than the defaults assume.
std::optional<std::chrono::milliseconds> idleTimeoutOverride()
{
    static const std::optional<std::chrono::milliseconds> value = []() -> std::optional<std::chrono::milliseconds> {
        bool ok = false;
        const double seconds = qEnvironmentVariable("VOCALITH_NETWORK_IDLE_TIMEOUT").toDouble(&ok);
        if (!ok || !(seconds > 0) || seconds > 24 * 3600) {
            return std::nullopt;
        }
        return std::chrono::milliseconds(static_cast<qint64>(seconds * 1000));
    }();
    return value;
}

Error transportError(const QString& description)
{
    return Error::make(GenericError::transport, description);
}

// Qt reports an answer it cannot parse as HTTP with one of these and no status code.
bool isProtocolFailure(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError ||
           error == QNetworkReply::ProtocolInvalidOperationError || error == QNetworkReply::UnknownServerError;
}

bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(-1) == b.port(-1);
}

// What a request ended with besides Qt's own outcome.
enum class Ending { none, idle, redirectRefused, bodyCapped, bodyTooLarge };

}  // namespace

NetworkHTTPSession::NetworkHTTPSession()
{
    m_thread.setObjectName(QStringLiteral("vocalith-http"));
    m_context = new QObject;
    m_manager = new QNetworkAccessManager(m_context);
    m_context->moveToThread(&m_thread);
    m_hop = new HopContext;
    m_hop->moveToThread(&m_thread);
    m_thread.start();
}

NetworkHTTPSession::~NetworkHTTPSession()
{
    // Requests still in flight end with a cancellation before the thread goes away.
    cancelAll();
    QObject* context = m_context;
    m_hop->postAndWait([context] { delete context; });
    m_thread.quit();
    m_thread.wait();
    delete m_hop;
}

NetworkHTTPSession& NetworkHTTPSession::shared()
{
    // Torn down while the application object still exists, not among the static destructors
    // after it, when its thread could no longer be stopped cleanly.
    static NetworkHTTPSession* session = [] {
        auto* created = new NetworkHTTPSession;
        qAddPostRoutine([] { delete session; });
        return created;
    }();
    return *session;
}

void NetworkHTTPSession::cancelAll()
{
    QNetworkAccessManager* manager = m_manager;
    const auto abortAll = [manager] {
        for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) {
            reply->setProperty("vocalithCancelled", true);
            reply->abort();
        }
    };
    if (QThread::currentThread() == &m_thread) {
        abortAll();
    } else {
        m_hop->postAndWait(abortAll);
    }
}

QCoro::Task<Result<HTTPResponse>> NetworkHTTPSession::data(HTTPRequest request)
{
    QObject* caller = currentThreadContext();
    co_await resumeOn(m_hop);
    Result<HTTPResponse> result = co_await perform(std::move(request));
    co_await resumeOn(caller);
    co_return result;
}

QCoro::Task<Result<HTTPResponse>> NetworkHTTPSession::perform(HTTPRequest request)
{
    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers) {
        // A CR or LF in a token would write headers of the sender's choosing.
        if (!isHeaderSafe(name) || name.isEmpty() || !isHeaderSafe(value)) {
            co_return transportError(QStringLiteral("The request was not sent: a header holds a control character."));
        }
        networkRequest.setRawHeader(name, value);
    }
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    // Every redirect is looked at before it is followed: only one to the same origin is.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);

    QNetworkReply* reply = request.body ? m_manager->sendCustomRequest(networkRequest, request.method, *request.body)
                                        : m_manager->sendCustomRequest(networkRequest, request.method);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply,
                                                                         [](QNetworkReply* r) { r->deleteLater(); });

    Ending ending = Ending::none;
    QByteArray body;
    const auto end = [&ending, reply](Ending why) {
        if (ending == Ending::none) {
            ending = why;
            reply->abort();
        }
    };

    // The idle limit starts again whenever the transfer makes progress either way: the answer's
    // head arrives, a direction completes, or minimumProgress bytes moved since the last start.
    const std::chrono::milliseconds idleLimit = idleTimeoutOverride().value_or(request.timeout);
    QTimer idle;
    idle.setSingleShot(true);
    QObject::connect(&idle, &QTimer::timeout, reply, [&end] { end(Ending::idle); });
    qint64 sent = 0;
    qint64 received = 0;
    qint64 movedAtStart = 0;
    const auto restart = [&idle, idleLimit, &movedAtStart, &sent, &received] {
        movedAtStart = sent + received;
        if (idleLimit.count() > 0) {
            idle.start(idleLimit);
        }
    };
    restart();
    const auto progressed = [&restart, &movedAtStart, &sent, &received](bool complete) {
        if (complete || sent + received - movedAtStart >= minimumProgress) {
            restart();
        }
    };
    QObject::connect(reply, &QNetworkReply::uploadProgress, &idle, [&sent, progressed](qint64 done, qint64 total) {
        sent = done;
        progressed(total > 0 && done == total);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &idle,
                     [&received, progressed](qint64 done, qint64 total) {
                         received = done;
                         progressed(total > 0 && done == total);
                     });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &idle, restart);

    const QUrl origin = request.url;
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [&end, reply, origin, &sent, &received, &restart](const QUrl& target) {
                         if (isSameOrigin(origin, origin.resolved(target))) {
                             sent = 0;
                             received = 0;
                             restart();
                             emit reply->redirectAllowed();
                         } else {
                             end(Ending::redirectRefused);
                         }
                     });

    // The body is taken as it comes, so a huge error page is never held whole.
    QObject::connect(reply, &QNetworkReply::readyRead, &idle, [&body, &end, reply] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool success = status >= 200 && status <= 299;
        const qsizetype limit = success ? successBodyLimit : errorBodyLimit;
        body += reply->read(limit - body.size() + 1);
        if (body.size() > limit) {
            body.truncate(limit);
            end(success ? Ending::bodyTooLarge : Ending::bodyCapped);
        }
    });

    co_await qCoro(reply).waitForFinished();
    idle.stop();

    switch (ending) {
    case Ending::idle:
        co_return transportError(QStringLiteral("The request timed out: nothing moved for %1 s.")
                                     .arg(QString::number(static_cast<double>(idleLimit.count()) / 1000.0)));
    case Ending::redirectRefused:
        co_return transportError(QStringLiteral("The server redirected the request to another address; refused."));
    case Ending::bodyTooLarge:
        co_return transportError(QStringLiteral("The server's answer is too large."));
    case Ending::bodyCapped:
    case Ending::none:
        break;
    }
    if (ending == Ending::none &&
        (reply->property("vocalithCancelled").toBool() || reply->error() == QNetworkReply::OperationCanceledError)) {
        co_return transportError(QStringLiteral("The request was cancelled."));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        HTTPResponse response;
        response.statusCode = status.toInt();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            response.headers.append({name, value});
        }
        if (ending == Ending::none) {
            body += reply->readAll();
        }
        response.body = std::move(body);
        co_return response;
    }
    // No status: a scheme that is not HTTP (file:, data:) or an answer Qt's parser refused.
    // Qt drops a connection whose first line is not a status line and reports it as closed,
    // so such garbage comes back as a transport error.
    if (reply->error() == QNetworkReply::NoError || isProtocolFailure(reply->error())) {
        HTTPResponse response;
        response.isHTTP = false;
        body += reply->read(errorBodyLimit - body.size());
        response.body = std::move(body);
        co_return response;
    }
    co_return transportError(reply->errorString());
}

void NetworkHTTPSession::connectAhead(const QUrl& origin)
{
    QNetworkAccessManager* manager = m_manager;
    m_hop->post([manager, origin] {
        const bool tls = origin.scheme() == QLatin1String("https");
        const int port = origin.port(tls ? 443 : 80);
        if (tls) {
            manager->connectToHostEncrypted(origin.host(), static_cast<quint16>(port));
        } else {
            manager->connectToHost(origin.host(), static_cast<quint16>(port));
        }
    });
}

}  // namespace vocalith
