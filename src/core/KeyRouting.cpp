/*
 * Decides whether a key may travel to a server. routeKey() first rules out unencrypted origins on
 * other machines through plainTextRefusal(), which relies on isLoopbackHost(), and then compares
 * the origin with the service's own when the key is the account's. The functions work on the text
 * of the URLs and keep no state; no host name is looked up.
 */
#include "core/KeyRouting.h"

#include <QStringList>

#include <algorithm>

namespace vocalith {

namespace {

// Expects a lower-case scheme. -1 is also what QUrl::port() gives for a missing port.
int defaultPort(const QString& scheme)
{
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) {
        return 443;
    }
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        return 80;
    }
    return -1;
}

// With https, a missing port equals an explicit 443 and the case of the host does not matter;
// https and wss stay different origins though they share that port.
bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    return scheme == b.scheme().toLower() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(scheme)) == b.port(defaultPort(scheme));
}

// Only the plain dotted quad: any other spelling a resolver might take for 127.x is refused
// rather than guessed at.
bool isLoopbackIPv4(const QString& host)
{
    const QStringList parts = host.split(u'.');
    if (parts.size() != 4) {
        return false;
    }
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.toInt(&ok, 10);
        if (!ok || part.isEmpty() || part.size() > 3 || value < 0 || value > 255 ||
            !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
            return false;
        }
    }
    return parts.first().toInt() == 127;
}

}  // namespace

QUrl openAIServiceOrigin()
{
    return QUrl(QStringLiteral("https://api.openai.com"));
}

QUrl deepgramServiceOrigin()
{
    return QUrl(QStringLiteral("wss://api.deepgram.com"));
}

bool isLoopbackHost(const QString& host)
{
    QString name = host.toLower();
    if (name.startsWith(u'[') && name.endsWith(u']')) {
        name = name.mid(1, name.size() - 2);
    }
    if (name.endsWith(u'.')) {
        name.chop(1);
    }
    return name == QLatin1String("localhost") || name == QLatin1String("::1") ||
           name == QLatin1String("0:0:0:0:0:0:0:1") || isLoopbackIPv4(name);
}

std::optional<QString> plainTextRefusal(const QUrl& origin)
{
    const QString scheme = origin.scheme().toLower();
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("ws")) && !isLoopbackHost(origin.host())) {
        return QStringLiteral("%1 is plain %2:// to a host other than this computer (localhost, 127.0.0.1, ::1): "
                              "keys and recordings go there only over %3://.")
            .arg(origin.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment),
                 scheme, scheme == QLatin1String("ws") ? QStringLiteral("wss") : QStringLiteral("https"));
    }
    return std::nullopt;
}

KeyRoute routeKey(const QUrl& origin, const QUrl& serviceOrigin, KeySource source)
{
    // Comes before the key's source is looked at, because recordings too must not leave in plain
    // text.
    if (const std::optional<QString> refusal = plainTextRefusal(origin)) {
        return {KeyRoute::Verdict::refuse, *refusal};
    }
    // An account key for OpenAI's service is withheld from a server on localhost, while a keyring
    // or environment key is sent there.
    if (source == KeySource::account && !isSameOrigin(origin, serviceOrigin)) {
        return {KeyRoute::Verdict::withhold, {}};
    }
    return {KeyRoute::Verdict::send, {}};
}

}  // namespace vocalith
