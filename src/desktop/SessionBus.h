#pragma once

#include <QString>

#include <optional>

class QDBusConnection;

namespace vocalith {

// The user's session bus, only when one is really there: without an address Qt would
// autolaunch a stray bus daemon that outlives us.
std::optional<QDBusConnection> sessionBusIfPresent();

// Whether a name has an owner on the bus or can be started by it.
bool isServiceOnBus(const QDBusConnection& bus, const QString& service);

}  // namespace vocalith
