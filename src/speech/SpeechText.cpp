/*
 * Holds the text and request helpers that speech code shares: strict UTF-8 decoding, error
 * messages from reply bodies, endpoint addresses and the bearer header.
 */
#include "speech/SpeechText.h"

#include "core/SecretRedaction.h"

#include <QStringDecoder>

namespace vocalith::speech {

std::optional<QString> decodeUTF8(const QByteArray& bytes)
{
    // Stateless makes a character cut off at the end count as an error, instead of its bytes being
    // held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QString errorBodyMessage(const QByteArray& body, const QString& secret)
{
    QByteArray bytes = body.left(errorBodyLimit);
    std::optional<QString> text = decodeUTF8(bytes);
    // A body cut at the bound may end inside a character.
    for (int dropped = 0; !text && bytes.size() == errorBodyLimit && dropped < 3; ++dropped) {
        bytes.chop(1);
        text = decodeUTF8(bytes);
    }
    if (!text) {
        return QStringLiteral("Unknown server error");
    }
    const QString key = secret.trimmed();
    // Replacing an empty string would insert the marker between all characters, so a blank key
    // skips this step.
    if (!key.isEmpty()) {
        text->replace(key, QStringLiteral("<redacted>"));
    }
    return displayMessage(*text);
}

QUrl endpointURL(const QUrl& origin, const QString& path)
{
    QUrl url = origin;
    QString base = origin.path();
    // An origin path of "/proxy/" with "/v1/x" gives "/proxy/v1/x", without a double slash.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    url.setPath(base + path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

void addBearer(HTTPRequest& request, const QString& key)
{
    const QString value = key.trimmed();
    if (!value.isEmpty()) {
        request.headers.append({QByteArrayLiteral("Authorization"), "Bearer " + value.toUtf8()});
    }
}

}  // namespace vocalith::speech
