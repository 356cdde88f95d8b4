#pragma once

#include <QByteArray>
#include <QString>

namespace vocalith {

// Keys and tokens this process has held (any thread). Every text that leaves the process for a
// person or a file (log lines, notices, the HUD, error texts) has them replaced by "<redacted>",
// so a service that echoes a key back, or a message that quotes a header, never shows one.
void rememberSecret(const QString& secret);
// `text` with every remembered secret, and anything written as a bearer token or an OpenAI
// style key, replaced by "<redacted>".
QString redactSecrets(QString text);

// An error body is read up to this many bytes; the rest is never buffered.
inline constexpr qsizetype errorBodyLimit = 64 * 1024;
// What of a service's message is shown to a person or logged, in characters.
inline constexpr qsizetype displayMessageLimit = 300;

// A service's message as one short line for a person: secrets redacted, control characters
// and line breaks as spaces, runs of white space collapsed, at most `limit` characters with
// "…" marking a cut.
QString displayMessage(const QString& text, qsizetype limit = displayMessageLimit);

// Whether `value` may go into an HTTP header: not empty, and no control character (CR and LF
// would start a header of the sender's choosing).
bool isHeaderSafe(const QString& value);
bool isHeaderSafe(const QByteArray& value);

}  // namespace vocalith
