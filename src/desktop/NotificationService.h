#pragma once

#include "core/DesktopInterfaces.h"

#include <QDBusConnection>

#include <optional>

namespace vocalith {

// Desktop notifications through org.freedesktop.Notifications on the session bus. Whether
// notifications exist is decided once, at construction: without a session bus or without a
// notification service on it they stay off for the life of the process.
class NotificationService : public Notifying {
public:
    NotificationService();
    explicit NotificationService(std::optional<QDBusConnection> bus);

    bool isEnabled() const { return m_bus.has_value(); }

    QCoro::Task<void> requestAuthorization() override;
    void notify(const QString& title, const QString& body) override;

    // The notification server's name and version, or none (for the doctor).
    static std::optional<QString> serverDescription();

private:
    std::optional<QDBusConnection> m_bus;
};

}  // namespace vocalith
