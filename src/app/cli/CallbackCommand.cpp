#include "app/cli/Commands.h"

#include "account/InstanceChannel.h"

#include <QDBusConnection>
#include <QFile>

#include <cstdio>

namespace vocalith::cli {

// Started by the desktop when the browser hands back the sign-in callback: the URL goes to
// the Vocalith that is running and waiting for it, over the session bus. The URL carries
// tokens, so it is never printed, and this process lives only as long as the hand-over: no
// long-lived process ever holds it on its command line. With "-" in place of the URL, the URL
// is read from standard input, where `ps` cannot see it at all.
int runCallback(const QString& argument)
{
    QString url = argument;
    if (argument == QLatin1String("-")) {
        QFile input;
        input.open(stdin, QIODevice::ReadOnly);
        url = QString::fromUtf8(input.read(1 << 20)).trimmed();
    }
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fputs("vocalith: cannot reach the session bus to hand the sign-in to Vocalith\n", stderr);
        return 1;
    }
    switch (InstanceChannel::sendURL(url)) {
    case InstanceChannel::HandOver::accepted:
        return 0;
    case InstanceChannel::HandOver::refused:
        std::fputs("vocalith: Vocalith refused this sign-in link: it does not belong to the sign-in that is "
                   "waiting (or none is). Sign in again from Vocalith.\n",
                   stderr);
        return 1;
    case InstanceChannel::HandOver::notRunning:
        break;
    }
    std::fputs("vocalith: Vocalith is not running, so the sign-in cannot be completed. "
               "Start Vocalith and sign in again.\n",
               stderr);
    return 1;
}

}  // namespace vocalith::cli
