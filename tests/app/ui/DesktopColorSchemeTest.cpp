// The desktop's light or dark preference, from a Settings portal on the test's own session bus.
#include "app/ui/DesktopColorScheme.h"
#include "UiTestSupport.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>

#include <gtest/gtest.h>

using namespace vocalith;
using vocalith::test::waitUntil;

namespace {

// org.freedesktop.portal.Settings with only the appearance's color-scheme; `readOne` false is a
// portal before version 2, which has Read only.
class FakeSettingsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The portal's raw value. As the tests read it, 1 is dark, 2 is light and 0 is no preference.
    uint scheme = 0;
    bool readOne = true;
    int reads = 0;

    // Stores the value before the signal goes out, so a read made in answer to the signal already
    // gets the new one. The signal reaches the bus because PortalOnTheBus exports the object's
    // signals.
    void change(uint value)
    {
        scheme = value;
        emit SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                            QDBusVariant(value));
    }

public slots:
    QDBusVariant ReadOne(const QString& group, const QString& key)
    {
        if (!readOne) {
            // The error becomes the reply to the call, and the empty value returned after it is
            // not sent.
            sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), QStringLiteral("No ReadOne"));
            return {};
        }
        return answer(group, key);
    }
    QDBusVariant Read(const QString& group, const QString& key)
    {
        // Read answers with a variant inside a variant, where ReadOne has a single layer, so a
        // caller has to unwrap once more here.
        return QDBusVariant(QVariant::fromValue(answer(group, key)));
    }

signals:
    void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    // Shared by both slots. It has to run inside a D-Bus call, since the error reply goes to the
    // message being handled.
    QDBusVariant answer(const QString& group, const QString& key)
    {
        ++reads;
        if (group != QLatin1String("org.freedesktop.appearance") || key != QLatin1String("color-scheme")) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("No such key"));
            return {};
        }
        return QDBusVariant(scheme);
    }
};

// The portal on a connection of its own, as the desktop's would be.
struct PortalOnTheBus {
    explicit PortalOnTheBus(FakeSettingsPortal& portal)
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-portal")))
    {
        // The object is registered before the name is claimed, so nobody who sees the name appear
        // finds the path empty.
        EXPECT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                       QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        EXPECT_TRUE(bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }
    ~PortalOnTheBus()
    {
        // Undone in the reverse order. Dropping the named connection lets the next portal connect
        // as fake-portal again, which the loop below does on its second pass.
        bus.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
    }
    QDBusConnection bus;
};

bool darkWindow()
{
    // Lightness runs from 0 to 255. The themed colour used below, 16, 32, 48, has (48 + 16) / 2 =
    // 32 and so counts as dark.
    return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

}  // namespace

// Read at start from either portal version, followed while running, and the application's own
// palette back once the preference goes.
TEST(DesktopColorScheme, TheApplicationFollowsTheDesktopsLightOrDarkPreference)
{
    // The later checks tell the application's palette from the dark one by lightness, which needs
    // a light start.
    ASSERT_FALSE(darkWindow());
    const QPalette own = QGuiApplication::palette();
    for (const bool readOne : {true, false}) {
        SCOPED_TRACE(readOne ? "ReadOne" : "Read");
        FakeSettingsPortal portal;
        portal.readOne = readOne;
        // Set before the portal is on the bus, so the first read already finds dark.
        portal.scheme = 1;
        // Declared after the portal and so destroyed first, which takes the object off the bus
        // while it still exists.
        PortalOnTheBus served(portal);
        {
            DesktopColorScheme scheme;
            EXPECT_TRUE(waitUntil([&] { return scheme.preference() == DesktopColorScheme::Preference::dark; }));
            EXPECT_TRUE(darkWindow());

            // Each row differs from the state before it, starting from dark, so a wait cannot be
            // met by a stale value. The last row is dark, so the palette check after the block
            // passes only if the destructor put the palette back.
            const struct {
                uint value;
                DesktopColorScheme::Preference preference;
                bool dark;
            } changes[] = {
                {2, DesktopColorScheme::Preference::light, false},
                {1, DesktopColorScheme::Preference::dark, true},
                {0, DesktopColorScheme::Preference::none, false},
                {1, DesktopColorScheme::Preference::dark, true},
            };
            for (const auto& change : changes) {
                portal.change(change.value);
                EXPECT_TRUE(waitUntil([&] { return scheme.preference() == change.preference; })) << change.value;
                EXPECT_EQ(darkWindow(), change.dark) << change.value;
            }
        }
        // Gone with the object that followed it.
        EXPECT_EQ(QGuiApplication::palette(), own);
    }
}

// Without a portal nothing changes, and a palette a platform theme made dark stays its own.
TEST(DesktopColorScheme, WithoutAPortalOrWithADarkThemeThePaletteStays)
{
    const QPalette own = QGuiApplication::palette();
    {
        DesktopColorScheme scheme;
        // The condition is never met, so this uses up the whole timeout and gives an unexpected
        // answer time to arrive.
        waitUntil([] { return false; }, 300);
        EXPECT_EQ(scheme.preference(), DesktopColorScheme::Preference::none);
        EXPECT_EQ(QGuiApplication::palette(), own);
    }
    QPalette themed = DesktopColorScheme::darkPalette();
    themed.setColor(QPalette::Window, QColor(0x10, 0x20, 0x30));
    // In place before the DesktopColorScheme is made, as a platform theme's palette would be.
    QGuiApplication::setPalette(themed);
    {
        FakeSettingsPortal portal;
        portal.scheme = 1;
        PortalOnTheBus served(portal);
        DesktopColorScheme scheme;
        EXPECT_TRUE(waitUntil([&] { return scheme.preference() == DesktopColorScheme::Preference::dark; }));
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(0x10, 0x20, 0x30));
        // The preference is still followed and reported; only the palette is left alone.
        portal.change(2);
        EXPECT_TRUE(waitUntil([&] { return scheme.preference() == DesktopColorScheme::Preference::light; }));
        EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), QColor(0x10, 0x20, 0x30));
    }
    // The palette belongs to the whole process, and the other test requires a light one at its
    // start.
    QGuiApplication::setPalette(own);
}

#include "DesktopColorSchemeTest.moc"
