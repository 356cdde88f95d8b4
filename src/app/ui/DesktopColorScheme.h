#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QPalette>

#include <cstdint>

namespace vocalith {

// Follows the desktop's light or dark preference (the Settings portal's
// org.freedesktop.appearance color-scheme): read once at start, then followed through the
// portal's SettingChanged. Where the desktop prefers dark and the application's palette is light
// (Qt 6.4 does not read the preference itself), the application takes a dark palette, and its
// own back when the preference goes. A palette a platform theme made dark already is left alone.
// Main thread only.
class DesktopColorScheme : public QObject {
    Q_OBJECT

public:
    enum class Preference { none, dark, light };

    // Asks the portal on `bus` without waiting for the answer.
    explicit DesktopColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~DesktopColorScheme() override;

    Preference preference() const { return m_preference; }
    // The portal's value: 1 dark, 2 light, anything else no preference.
    static Preference fromPortalValue(uint32_t value);
    // Fusion's dark palette, in the desktops' own greys.
    static QPalette darkPalette();

signals:
    void preferenceChanged();

private slots:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void read(const char* method);
    void take(Preference preference);

    QDBusConnection m_bus;
    Preference m_preference = Preference::none;
    QPalette m_own;
    bool m_darkened = false;
};

}  // namespace vocalith
