#pragma once

#include "core/HTTPSession.h"

#include <QList>

namespace vocalith::test {

// Keeps every request it is given and answers with a fixed result; for the tests where the
// exact request bytes, or a response no real server sends, are the point.
class RecordingHTTPSession : public HTTPSession {
public:
    explicit RecordingHTTPSession(Result<HTTPResponse> answer = HTTPResponse{}) : m_answer(std::move(answer)) {}

    static HTTPResponse reply(int status, QByteArray body)
    {
        HTTPResponse response;
        response.statusCode = status;
        response.body = std::move(body);
        return response;
    }

    QCoro::Task<Result<HTTPResponse>> data(HTTPRequest request) override
    {
        requests.append(std::move(request));
        Result<HTTPResponse> answer = m_answer;  // QCoro moves from what co_return names
        co_return answer;
    }

    QList<HTTPRequest> requests;

private:
    Result<HTTPResponse> m_answer;
};

}  // namespace vocalith::test
