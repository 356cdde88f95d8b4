#include "speech/NetworkHTTPSession.h"

#include "core/ThreadHop.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace vocalith {

namespace {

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
        networkRequest.setRawHeader(name, value);
    }
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);

    QNetworkReply* reply = request.body ? m_manager->sendCustomRequest(networkRequest, request.method, *request.body)
                                        : m_manager->sendCustomRequest(networkRequest, request.method);
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply,
                                                                         [](QNetworkReply* r) { r->deleteLater(); });

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply, [&timedOut, reply] {
        timedOut = true;
        reply->abort();
    });
    if (request.timeout.count() > 0) {
        timer.start(request.timeout);
    }

    co_await qCoro(reply).waitForFinished();
    timer.stop();

    if (timedOut) {
        co_return transportError(QStringLiteral("The request timed out."));
    }
    if (reply->property("vocalithCancelled").toBool() || reply->error() == QNetworkReply::OperationCanceledError) {
        co_return transportError(QStringLiteral("The request was cancelled."));
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        HTTPResponse response;
        response.statusCode = status.toInt();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
            response.headers.append({name, value});
        }
        response.body = reply->readAll();
        co_return response;
    }
    // No status: a scheme that is not HTTP (file:, data:) or an answer Qt's parser refused.
    // Qt drops a connection whose first line is not a status line and reports it as closed,
    // so such garbage comes back as a transport error.
    if (reply->error() == QNetworkReply::NoError || isProtocolFailure(reply->error())) {
        HTTPResponse response;
        response.isHTTP = false;
        response.body = reply->readAll();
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
