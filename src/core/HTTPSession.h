#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace vocalith {

using HTTPHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HTTPRequest {
    QUrl url;
    QByteArray method = "GET";
    HTTPHeaders headers;
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeout{60000};

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                return value;
            }
        }
        return {};
    }
};

// What came back. `isHTTP` is false when the peer's answer could not be read as an HTTP response.
struct HTTPResponse {
    bool isHTTP = true;
    int statusCode = 0;
    HTTPHeaders headers;
    QByteArray body;
};

// One request, the whole response. Transport failures (no connection, timeout, cancellation)
// come back as GenericError::transport errors.
class HTTPSession {
public:
    virtual ~HTTPSession() = default;
    virtual QCoro::Task<Result<HTTPResponse>> data(HTTPRequest request) = 0;
    // Opens a connection to `origin` (and its TLS session) ahead of a request that will follow
    // soon; a session that cannot does nothing.
    virtual void connectAhead(const QUrl& origin) { (void)origin; }
};

}  // namespace vocalith
