#pragma once

#include "core/HTTPSession.h"
#include "core/ThreadHop.h"

#include <QThread>

#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace vocalith {

// The production HTTPSession: one QNetworkAccessManager on a thread of its own, so requests
// keep flowing whatever the callers' threads are doing. Callers on any thread with an event
// loop are resumed on their own thread.
//
// A request's timeout is an idle limit, not a total: it fails once the transfer has made no
// progress for that long, so a long upload over a slow line goes through and a silent or
// dripping server is given up on. A header value with a control character is never sent; a
// redirect to another origin is refused (it would carry the request's keys there); the body of
// an answer that is not a success is read up to errorBodyLimit (core/SecretRedaction.h).
class NetworkHTTPSession : public HTTPSession {
public:
    NetworkHTTPSession();
    ~NetworkHTTPSession() override;

    NetworkHTTPSession(const NetworkHTTPSession&) = delete;
    NetworkHTTPSession& operator=(const NetworkHTTPSession&) = delete;

    static NetworkHTTPSession& shared();

    QCoro::Task<Result<HTTPResponse>> data(HTTPRequest request) override;
    void connectAhead(const QUrl& origin) override;

    // Aborts every request in flight; each of their callers gets a cancellation error.
    void cancelAll();

private:
    QCoro::Task<Result<HTTPResponse>> perform(HTTPRequest request);

    QThread m_thread;
    QObject* m_context = nullptr;                // lives on m_thread
    QNetworkAccessManager* m_manager = nullptr;  // lives on m_thread, child of m_context
    HopContext* m_hop = nullptr;                 // lives on m_thread; hops visible to the race checker
};

}  // namespace vocalith
