/*
 * Sends a selected text and spoken edit instructions to a chat completions endpoint and hands back
 * the edited text. edit runs the whole path: makeRequest builds the request or refuses,
 * persistRequestLog writes it to a file, the session sends it, and the answer passes a status
 * check, decodeChatContent and a trim. Each step that fails ends the edit with its own Error,
 * except the request log, whose failures are only logged. The session is held by pointer and not
 * owned, so it must outlive the client and an edit still waiting on it.
 */
#include "speech/OpenAIEditClient.h"

#include "core/JsonWriter.h"
#include "core/KeyRouting.h"
#include "core/OwnerOnlyLogFile.h"
#include "core/SystemLog.h"
#include "core/Text.h"
#include "core/XdgBaseDirectory.h"
#include "speech/SpeechText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace vocalith {

namespace {

const SystemLog& logger()
{
    // Built on the first call, and C++ makes that initialisation thread-safe, so no static
    // constructor order matters here.
    static const SystemLog log(QStringLiteral("OpenAIEditClient"));
    return log;
}

// User-perceived characters (grapheme clusters), as the log lines count them.
qint64 perceivedLength(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    // The finder starts at position 0, so each step closes one cluster: "e" followed by a
    // combining accent is two QChars but counts as 1. Empty text has no next boundary and gives 0.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("bool");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    // Listed instead of a default label, so a compiler that checks enum switches can point out a
    // type left unhandled.
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("undefined");
}

// Returns nothing when the body has the wrong shape, and then leaves hasChoices untouched. An
// empty "choices" array is not a decoding failure: it returns an empty string with hasChoices
// false, which edit reports as emptyEdit rather than decodingFailed.
std::optional<QString> decodeChatContent(const QByteArray& body, bool& hasChoices)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject() || !speech::decodeUTF8(body)) {
        return std::nullopt;
    }
    const QJsonValue choices = document.object().value(QLatin1String("choices"));
    if (!choices.isArray()) {
        return std::nullopt;
    }
    // Every choice must decode, as a typed decoder of the whole array would insist.
    QString first;
    const QJsonArray array = choices.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        // toObject() on a value of another type gives an empty object, so these lookups are
        // harmless before the types are checked below. A missing "message" or "content" comes out
        // as Undefined and fails that check. One choice with null content therefore rejects the
        // answer even when the first choice is good.
        const QJsonValue message = array.at(i).toObject().value(QLatin1String("message"));
        const QJsonValue content = message.toObject().value(QLatin1String("content"));
        if (!array.at(i).isObject() || !message.isObject() || !content.isString()) {
            return std::nullopt;
        }
        if (i == 0) {
            first = content.toString();
        }
    }
    hasChoices = !array.isEmpty();
    return first;
}

}  // namespace

// The log line in edit spells this name out in its own literal, so the two have to change
// together.
const QString OpenAIEditClient::model = QStringLiteral("gpt-5-mini");

// The last sentence matters to edit, which trims the answer and strips nothing else: an
// explanation or quotation marks around the text would reach the caller as part of the edit.
const QString OpenAIEditClient::systemPrompt = QStringLiteral(
    "You are a precise voice-text editor.\n"
    "The selected text and the spoken edit instructions both come from speech transcription, so either may "
    "contain recognition errors, false starts, filler words, self-corrections, or imprecise wording.\n"
    "Infer the user's intended final text from both inputs. Treat the edit instructions as the main signal, but "
    "do not follow obvious transcription mistakes literally.\n"
    "If the user spells a word letter-by-letter (for example: \"replace with S T A C K\"), infer the intended word "
    "and apply that replacement.\n"
    "Do not force all-uppercase just because letters were spoken individually; use normal casing that fits the "
    "instruction and surrounding text.\n"
    "Make the smallest edit that best matches the likely intent, and return only the final edited text.");

OpenAIEditClient::OpenAIEditClient(AppConfig config, HTTPSession& session, QUrl origin, QString requestLogPath)
    : m_config(std::move(config)), m_session(&session), m_origin(std::move(origin)),
      m_requestLogPath(std::move(requestLogPath))
{
}

QString OpenAIEditClient::defaultRequestLogPath()
{
    return xdgBaseDirectory("XDG_STATE_HOME", ".local/state") + QStringLiteral("/Vocalith/edit-request.log");
}

Error OpenAIEditClient::httpError(int statusCode, const QString& message)
{
    // The number is filled in before the message is appended, so a "%1" inside a server's message
    // stays as it is. Status 401 with "bad key" reads "OpenAI edit request failed (401): bad key";
    // the status and the bare message are also passed on separately.
    return Error::make(OpenAIEditError::httpError,
                       QStringLiteral("OpenAI edit request failed (%1): ").arg(statusCode) + message, statusCode,
                       message);
}

Error OpenAIEditClient::error(OpenAIEditError errorCase)
{
    switch (errorCase) {
    case OpenAIEditError::httpError:
        break;
    case OpenAIEditError::invalidAPIKey:
        return Error::make(errorCase, QStringLiteral("OPENAI_API_KEY is not configured."));
    case OpenAIEditError::refusedOrigin:
        return Error::make(errorCase, QStringLiteral("The server's address is refused."));
    case OpenAIEditError::invalidResponse:
        return Error::make(errorCase, QStringLiteral("Received an invalid response from OpenAI."));
    case OpenAIEditError::decodingFailed:
        return Error::make(errorCase, QStringLiteral("Failed to decode OpenAI edit response."));
    case OpenAIEditError::emptyEdit:
        return Error::make(errorCase, QStringLiteral("OpenAI returned an empty edit."));
    }
    // Reached for httpError, which has no status or message to report here; edit calls httpError
    // directly with the real ones.
    return httpError(0, {});
}

Result<HTTPRequest> OpenAIEditClient::makeRequest(const QString& selectedText, const QString& instructions) const
{
    // Checked before the key, so a refused origin is reported as such even when no key is
    // configured, and no request carrying a key is built for it.
    if (const std::optional<QString> refusal = plainTextRefusal(m_origin)) {
        return Error::make(OpenAIEditError::refusedOrigin, *refusal);
    }
    if (!m_config.hasAPIKey()) {
        return error(OpenAIEditError::invalidAPIKey);
    }
    HTTPRequest request;
    request.url = speech::endpointURL(m_origin, QStringLiteral("/v1/chat/completions"));
    request.method = "POST";
    request.timeout = requestTimeout;
    // The key is looked up by the same origin the URL was built from, so the two must not be
    // allowed to differ.
    speech::addBearer(request, m_config.keyFor(m_origin));
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});

    const QString userContent = QStringLiteral("Selected text:\n") + selectedText +
                                QStringLiteral("\n\nSpoken edit instructions:\n") + instructions;
    const QJsonArray messages{
        QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), systemPrompt}},
        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), userContent}},
    };
    // Building the body through QJsonDocument escapes quotes and line breaks in the dictated text.
    // QJsonObject keeps its keys sorted, so "messages" is written before "model" whatever the
    // order here.
    const QJsonObject chatRequest{
        {QStringLiteral("model"), model},
        {QStringLiteral("reasoning_effort"), QStringLiteral("minimal")},
        {QStringLiteral("messages"), messages},
    };
    request.body = QJsonDocument(chatRequest).toJson(QJsonDocument::Compact);
    return request;
}

// Falls back to the body as it came when it does not parse or cannot be written prettily, so
// nothing is returned only when decodeUTF8 rejects the body itself.
std::optional<QString> OpenAIEditClient::formattedJSONString(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError) {
        const QJsonValue value = document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
        if (std::optional<QByteArray> pretty = JsonWriter::write(value)) {
            if (std::optional<QString> text = speech::decodeUTF8(*pretty)) {
                return text;
            }
        }
    }
    return speech::decodeUTF8(body);
}

// Describes the answer's shape without its values, which keeps the edited text out of the log. An
// object with "id" and one choice whose content is null gives "keys=[choices,id]
// contentType=null"; a bare "[]" gives "non-json payload (2 bytes)", since only an object counts.
QString OpenAIEditClient::decodeFailureDiagnostic(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        return QStringLiteral("non-json payload (%1 bytes)").arg(body.size());
    }
    const QJsonObject object = document.object();
    QStringList keys = object.keys();
    // Ordered by code point: QString's own comparison goes by UTF-16 unit and would put characters
    // above U+FFFF before those from U+E000 on.
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) { return a.toUcs4() < b.toUcs4(); });
    const QString keyList = QStringLiteral("keys=[") + keys.join(QLatin1Char(',')) + QStringLiteral("]");

    const QJsonValue choices = object.value(QLatin1String("choices"));
    if (choices.isArray() && !choices.toArray().isEmpty()) {
        const QJsonArray array = choices.toArray();
        const bool allObjects =
            std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
        // Only the first choice's content type is reported, so "contentType=string" on a failed
        // decode means the trouble lies elsewhere, for instance in a later choice.
        const QJsonValue message = array.first().toObject().value(QLatin1String("message"));
        if (allObjects && message.isObject() && message.toObject().contains(QLatin1String("content"))) {
            return keyList + QStringLiteral(" contentType=") +
                   jsonTypeName(message.toObject().value(QLatin1String("content")));
        }
    }
    return keyList;
}

// The record holds the method, URL and body but not the headers, so the bearer key is not written
// with it. The body does contain the selected text and the instructions in full.
void OpenAIEditClient::persistRequestLog(const HTTPRequest& request) const
{
    const std::optional<QString> formatted = request.body ? formattedJSONString(*request.body) : std::nullopt;
    if (!request.url.isValid() || request.method.isEmpty() || !formatted) {
        logger().error(u"Edit request logging skipped: request body unavailable");
        return;
    }
    const QString timestamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    const QByteArray record =
        (QStringLiteral("=== ") + timestamp + QStringLiteral(" ===\n") + QString::fromLatin1(request.method) +
         QLatin1Char(' ') + request.url.toString(QUrl::FullyEncoded) + QLatin1Char('\n') + *formatted +
         QLatin1Char('\n'))
            .toUtf8();

    // Owner-only, and only the newest requests past the bound; each record starts a line with "=== ".
    const OwnerOnlyLogFile file(m_requestLogPath, requestLogMaxBytes, QByteArrayLiteral("\n=== "), 1);
    // No value from append means success, and it becomes the empty string tested below.
    const QString failure = file.append(record).value_or(QString());
    if (!failure.isEmpty()) {
        logger().error(u"Failed to persist edit request payload error=%1", {pub(failure)});
        return;
    }
    // The byte count is that of the compact body as sent, not of the indented record in the file.
    logger().info(u"Persisted edit request payload bytes=%1 path=%2",
                  {pub(static_cast<qint64>(request.body->size())), pub(m_requestLogPath)});
}

// Both strings are taken by value so that they live in the coroutine frame. The members are read
// again after the wait, so the client must stay alive until the task ends.
QCoro::Task<Result<QString>> OpenAIEditClient::edit(QString selectedText, QString instructions)
{
    Result<HTTPRequest> request = makeRequest(selectedText, instructions);
    if (!request) {
        co_return request.error();
    }
    // Has to come before the send, which moves the request away; it also means a request that
    // later fails is on file.
    persistRequestLog(request.value());
    logger().info(u"Submitting edit request model=gpt-5-mini selectedChars=%1 instructionChars=%2",
                  {pub(perceivedLength(selectedText)), pub(perceivedLength(instructions))});

    Result<HTTPResponse> response = co_await m_session->data(std::move(request).value());
    if (!response) {
        co_return response.error();
    }
    const HTTPResponse& answer = response.value();
    if (!answer.isHTTP) {
        logger().error(u"Edit request returned non-HTTP response");
        co_return error(OpenAIEditError::invalidResponse);
    }
    if (answer.statusCode < 200 || answer.statusCode > 299) {
        const QString key = m_config.keyFor(m_origin);
        const QString message = speech::errorBodyMessage(answer.body, key);
        logger().error(u"Edit request failed status=%1 body=%2", {pub(answer.statusCode), masked(message)});
        co_return httpError(answer.statusCode, message);
    }
    bool hasChoices = false;
    const std::optional<QString> content = decodeChatContent(answer.body, hasChoices);
    if (!content) {
        logger().error(u"Edit response decode failed diagnostic=%1", {pub(decodeFailureDiagnostic(answer.body))});
        co_return error(OpenAIEditError::decodingFailed);
    }
    // An answer of only whitespace becomes empty here and ends as emptyEdit, so a caller that gets
    // a value always has visible text to put in place of the selection.
    const QString edited = trimmed(*content);
    if (!hasChoices || edited.isEmpty()) {
        logger().error(u"Edit response was empty");
        co_return error(OpenAIEditError::emptyEdit);
    }
    logger().info(u"Edit response received editedChars=%1", {pub(perceivedLength(edited))});
    co_return edited;
}

}  // namespace vocalith
