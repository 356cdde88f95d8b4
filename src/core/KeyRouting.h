#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace vocalith {

// Where a key comes from, in the order the key stores look: the signed-in account's, the
// person's own in the keyring, the person's own in the environment.
enum class KeySource { account, keyring, environment };

// The origins of the services themselves: the only ones the account's keys may go to.
QUrl openAIServiceOrigin();
QUrl deepgramServiceOrigin();

// 127.0.0.0/8 (dotted quad only), ::1 and localhost.
bool isLoopbackHost(const QString& host);

// Why nothing may be sent to `origin`: plain http:// or ws:// to a host that is not this
// computer would carry keys and recordings readable on the way. None: it may be used.
std::optional<QString> plainTextRefusal(const QUrl& origin);

// What a request to `origin` does with a key from `source`, where `serviceOrigin` is the
// service's own origin: refuse to leave at all (plainTextRefusal), send the key, or go without
// it. The account's key is the service's to use: a server of the person's choosing gets only
// the person's own keys.
struct KeyRoute {
    enum class Verdict { send, withhold, refuse };
    Verdict verdict = Verdict::withhold;
    QString reason;  // for refuse
};
KeyRoute routeKey(const QUrl& origin, const QUrl& serviceOrigin, KeySource source);

}  // namespace vocalith
