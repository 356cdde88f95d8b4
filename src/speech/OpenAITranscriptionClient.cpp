/*
 * Turns a recording on disk into a transcript with one multipart upload. The transcribe step has
 * makeRequest check the origin and key and build the body, sends the result on the shared session,
 * then sifts the reply until only a non-empty text is left. Failures on either side of the network
 * come back as Result errors. Calling prepare beforehand only saves connection time, since
 * transcribe does not depend on it. After construction the send time is the only member that
 * changes.
 */
#include "speech/OpenAITranscriptionClient.h"

#include "core/DictationTiming.h"
#include "core/KeyRouting.h"
#include "core/Text.h"
#include "speech/SpeechText.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace vocalith {

namespace {

// Writes one complete form part, ending in CRLF so that the next delimiter line can follow
// directly. The value goes in as it is, without escaping.
void appendField(QByteArray& body, const QByteArray& boundary, const char* name, const QString& value)
{
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"";
    body += name;
    body += "\"\r\n\r\n";
    body += value.toUtf8();
    body += "\r\n";
}

}  // namespace

OpenAITranscriptionClient::OpenAITranscriptionClient(AppConfig config, HTTPSession& session, QUrl origin)
    : m_config(std::move(config)), m_session(&session), m_origin(std::move(origin))
{
    // Settled once here, so that the refusal check, the key lookup, the early connection and the
    // request URL all work from the same origin.
    if (m_origin.isEmpty()) {
        m_origin = m_config.openAIOrigin.isEmpty() ? openAIBaseURL() : m_config.openAIOrigin;
    }
}

Error OpenAITranscriptionClient::httpError(int statusCode, const QString& message)
{
    // Status 401 with the message "bad key" reads "OpenAI transcription failed (401): bad key".
    // The status and the bare message are also passed on separately, so callers need not parse the
    // text.
    return Error::make(OpenAITranscriptionError::httpError,
                       QStringLiteral("OpenAI transcription failed (%1): ").arg(statusCode) + message, statusCode,
                       message);
}

Error OpenAITranscriptionClient::error(OpenAITranscriptionError errorCase)
{
    switch (errorCase) {
    case OpenAITranscriptionError::httpError:
        // This case needs a status and a message, which are not known here, so it leaves the
        // switch and becomes an httpError with status 0 and no message.
        break;
    case OpenAITranscriptionError::invalidAPIKey:
        return Error::make(errorCase, QStringLiteral("OPENAI_API_KEY is not configured."));
    case OpenAITranscriptionError::refusedOrigin:
        return Error::make(errorCase, QStringLiteral("The server's address is refused."));
    case OpenAITranscriptionError::invalidResponse:
        return Error::make(errorCase, QStringLiteral("Received an invalid response from OpenAI."));
    case OpenAITranscriptionError::decodingFailed:
        return Error::make(errorCase, QStringLiteral("Failed to decode OpenAI transcription response."));
    case OpenAITranscriptionError::emptyTranscript:
        return Error::make(errorCase, QStringLiteral("OpenAI returned an empty transcript."));
    }
    return httpError(0, {});
}

Result<QByteArray> OpenAITranscriptionClient::makeMultipartBody(const QString& audioPath, const QString& boundary,
                                                                const QString& model, const QString& language,
                                                                const QStringList& vocabulary)
{
    QFile file(audioPath);
    if (!file.open(QIODevice::ReadOnly)) {
        return Error::make(GenericError::file,
                           QStringLiteral("Could not read the recording %1: %2").arg(audioPath, file.errorString()));
    }
    const QByteArray b = boundary.toUtf8();
    QByteArray head;
    appendField(head, b, "model", model);
    appendField(head, b, "language", language);
    appendField(head, b, "response_format", QStringLiteral("json"));
    appendField(head, b, "temperature", QStringLiteral("0"));
    if (!vocabulary.isEmpty()) {
        appendField(head, b, "prompt", vocabulary.join(QStringLiteral(", ")));
    }
    head += "--" + b + "\r\n";
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"";
    head += QFileInfo(audioPath).fileName().toUtf8();
    head += "\"\r\nContent-Type: audio/m4a\r\n\r\n";
    // The leading CRLF belongs to the delimiter and not to the recording, and the two dashes after
    // the boundary close the whole form.
    const QByteArray tail = "\r\n--" + b + "--\r\n";

    const qint64 size = file.size();
    QByteArray body;
    body.reserve(head.size() + size + tail.size());
    body += head;
    body.resize(head.size() + size);
    qint64 filled = 0;
    // A read may deliver fewer bytes than asked for, so each pass continues right behind the bytes
    // already placed after the head.
    while (filled < size) {
        const qint64 got = file.read(body.data() + head.size() + filled, size - filled);
        if (got < 0) {
            return Error::make(
                GenericError::file,
                QStringLiteral("Could not read the recording %1: %2").arg(audioPath, file.errorString()));
        }
        if (got == 0) {
            break;  // the file shrank while being read
        }
        filled += got;
    }
    // Drops the part of the buffer that was never filled. If size was 1000 and the file ended at
    // 700, filled is 700 and the 300 leftover bytes would otherwise be sent as audio; the readAll
    // below is then skipped.
    body.resize(head.size() + filled);
    // A file that is not seekable (or grew) reports no useful size: take whatever is left.
    if (filled == size) {
        body += file.readAll();
    }
    body += tail;
    return body;
}

Result<HTTPRequest> OpenAITranscriptionClient::makeRequest(const QString& audioPath) const
{
    // Checked before the key and the file, so a refused origin costs no read of the recording. The
    // refusal's own text replaces the fixed one that error() would give.
    if (const std::optional<QString> refusal = plainTextRefusal(m_origin)) {
        return Error::make(OpenAITranscriptionError::refusedOrigin, *refusal);
    }
    if (!m_config.hasAPIKey()) {
        return error(OpenAITranscriptionError::invalidAPIKey);
    }
    HTTPRequest request;
    request.url = speech::endpointURL(m_origin, QStringLiteral("/v1/audio/transcriptions"));
    request.method = "POST";
    request.timeout = requestTimeout;
    speech::addBearer(request, m_config.keyFor(m_origin));
    // The same string must appear in the Content-Type header and in the body, or the server cannot
    // split the parts. The recording is not searched for it; a new UUID for each request makes a
    // chance match practically impossible.
    const QString boundary = QStringLiteral("Boundary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    request.headers.append({"Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8()});
    // One connection per upload, made at the key press (prepare). On a connection that already
    // carried a request the server delays its acknowledgements, and the upload's last segment
    // waits for one (about 40 ms) before it may leave; a fresh connection is acknowledged at once.
    request.headers.append({QByteArray("Connection"), QByteArray("close")});
    Result<QByteArray> body =
        makeMultipartBody(audioPath, boundary, m_config.model, m_config.language, m_config.vocabulary);
    if (!body) {
        // A recording that cannot be read stays a GenericError::file and is not turned into an
        // OpenAITranscriptionError.
        return body.error();
    }
    request.body = std::move(body).value();
    return request;
}

void OpenAITranscriptionClient::prepare()
{
    // The same two conditions as in makeRequest, so no connection is opened for an upload that
    // would be turned down anyway.
    if (m_config.hasAPIKey() && !plainTextRefusal(m_origin)) {
        m_session->connectAhead(m_origin);
    }
}

QCoro::Task<Result<QString>> OpenAITranscriptionClient::transcribe(QString audioPath)
{
    Result<HTTPRequest> request = makeRequest(audioPath);
    if (!request) {
        co_return request.error();
    }
    // Taken after the file is read and the body built, so that work is not counted as network
    // time. It stays 0 until a first request gets this far, and a failure in makeRequest leaves
    // the previous value in place.
    m_requestSentAt = monotonicNanoseconds();
    Result<HTTPResponse> response = co_await m_session->data(std::move(request).value());
    if (!response) {
        co_return response.error();
    }
    const HTTPResponse& answer = response.value();
    if (!answer.isHTTP) {
        co_return error(OpenAITranscriptionError::invalidResponse);
    }
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        const QString key = m_config.keyFor(m_origin);
        co_return httpError(answer.statusCode, speech::errorBodyMessage(answer.body, key));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(answer.body, &parseError);
    const QJsonValue text = document.object().value(QLatin1String("text"));
    // Being JSON is not enough: {"text": null} ends here as decodingFailed, while {"text": ""}
    // passes and is reported below as emptyTranscript.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !text.isString() ||
        !speech::decodeUTF8(answer.body)) {
        co_return error(OpenAITranscriptionError::decodingFailed);
    }
    const QString transcript = trimmed(text.toString());
    if (transcript.isEmpty()) {
        co_return error(OpenAITranscriptionError::emptyTranscript);
    }
    co_return transcript;
}

}  // namespace vocalith
