#include "app/cli/Commands.h"

#include "account/InstanceChannel.h"

#include <QDBusConnection>

#include <cstdio>

namespace vocalith::cli {

// Started by the desktop when the browser hands back the sign-in callback: the URL goes to
// the Vocalith that is running and waiting for it. The URL carries tokens, so it is never
// printed.
int runCallback(const QString& url)
{
    if (!QDBusConnection::sessionBus().isConnected()) {
        std::fputs("vocalith: cannot reach the session bus to hand the sign-in to Vocalith\n", stderr);
        return 1;
    }
    if (!InstanceChannel::sendURL(url)) {
        std::fputs("vocalith: Vocalith is not running, so the sign-in cannot be completed. "
                   "Start Vocalith and sign in again.\n",
                   stderr);
        return 1;
    }
    return 0;
}

}  // namespace vocalith::cli
