#pragma once

#include "core/HTTPSession.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace vocalith::speech {

// The bytes as UTF-8 text, or nothing when they are not valid UTF-8.
std::optional<QString> decodeUTF8(const QByteArray& bytes);

// An error body as the message of an httpError: its text as one short line (displayMessage), or
// "Unknown server error" when it is not UTF-8. A server that echoes the key back must not carry
// it into an error text or a log, so every occurrence of `secret`, and of any key or token the
// process knows, is replaced.
QString errorBodyMessage(const QByteArray& body, const QString& secret);

// The origin with `path` appended to whatever path the origin already has, so a compatible
// server mounted under a prefix keeps it.
QUrl endpointURL(const QUrl& origin, const QString& path);

// "Authorization: Bearer <key>" on the request, or no such header for a blank key (a server of
// the person's choosing that gets no key).
void addBearer(HTTPRequest& request, const QString& key);

}  // namespace vocalith::speech
