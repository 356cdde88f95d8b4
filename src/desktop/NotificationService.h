#pragma once

#include "core/DesktopInterfaces.h"

#include <QDBusConnection>
#include <QDBusPendingCall>

#include <optional>

namespace vocalith {

// Desktop notifications through org.freedesktop.Notifications on the session bus. Whether
// notifications exist is decided once, at construction: without a session bus or without a
// notification service on it they stay off for the life of the process. Bodies are plain text:
// where the server reads markup they are escaped, so a transcript with "<b>" or "&" shows as
// written; known keys and tokens are redacted from title and body.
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
    bool serverReadsMarkup();

    std::optional<QDBusConnection> m_bus;
    // GetCapabilities, asked at construction and read at the first notice.
    std::optional<QDBusPendingCall> m_capabilities;
    std::optional<bool> m_readsMarkup;
};

}  // namespace vocalith
