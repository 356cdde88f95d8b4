// GNOME's custom keyboard shortcut, run by GNOME itself: a headless gnome-shell and the settings
// daemon's media-keys plugin (which asks the shell to grab each custom shortcut and runs its
// command), both reading the GSettings this test writes through the application's own code; the
// key pressed through mutter's remote desktop; the command this build's `vocalith toggle`, which
// reaches the instance channel registered here as the running Vocalith would.
#include "PulseAudioEnvironment.h"
#include "X11Environment.h"
#include "account/InstanceChannel.h"
#include "desktop/gnome/GnomeCustomShortcut.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>

namespace vocalith {
namespace {

test::X11Environment* environment = nullptr;
test::ChildProcess* mediaKeys = nullptr;
QString mediaKeysLog;

QString readLog()
{
    QFile file(mediaKeysLog);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// A keyboard of mutter's remote desktop, straight on the compositor's D-Bus service.
class RemoteKeyboard {
public:
    bool start(QString* error)
    {
        const QString service = QStringLiteral("org.gnome.Mutter.RemoteDesktop");
        const QDBusReply<QDBusObjectPath> created = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"), service, QStringLiteral("CreateSession")));
        if (!created.isValid()) {
            *error = created.error().message();
            return false;
        }
        m_session = created.value().path();
        const QDBusMessage started = call(QStringLiteral("Start"), {});
        if (started.type() == QDBusMessage::ErrorMessage) {
            *error = started.errorMessage();
            return false;
        }
        // The seat gets its keyboard with the session's first key.
        tap(0xFFE1);
        return true;
    }

    void tap(uint keysym)
    {
        call(QStringLiteral("NotifyKeyboardKeysym"), {keysym, true});
        call(QStringLiteral("NotifyKeyboardKeysym"), {keysym, false});
    }

private:
    QDBusMessage call(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message =
            QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Mutter.RemoteDesktop"), m_session,
                                           QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), method);
        message.setArguments(arguments);
        return QDBusConnection::sessionBus().call(message);
    }

    QString m_session;
};

struct BoundKey {
    const char* name;  // Vocalith.PushToTalkKey
    uint keysym;
};

void PrintTo(const BoundKey& key, std::ostream* out)
{
    *out << key.name;
}

class GnomeShortcutInTheShell : public ::testing::TestWithParam<BoundKey> {};

// Each press of the bound key runs `vocalith toggle` once: the first starts, the next stops.
TEST_P(GnomeShortcutInTheShell, EachPressOfTheBoundKeyRunsVocalithToggle)
{
    ASSERT_TRUE(mediaKeys->isRunning()) << readLog().toStdString();
    InstanceChannel channel;
    ASSERT_TRUE(channel.registerInstance());
    int toggles = 0;
    QObject::connect(&channel, &InstanceChannel::toggleRequested, [&toggles] { ++toggles; });

    const Result<GnomeShortcut> plan =
        GnomeCustomShortcut::planned(PushToTalkKey::fromName(QString::fromLatin1(GetParam().name)),
                                     QFileInfo(QStringLiteral(VOCALITH_EXECUTABLE)).canonicalFilePath());
    ASSERT_TRUE(plan.ok());
    ASSERT_TRUE(GnomeCustomShortcut::add(plan.value()).ok());

    RemoteKeyboard keyboard;
    QString error;
    ASSERT_TRUE(keyboard.start(&error)) << error.toStdString();

    // The daemon sees the new entry and has the shell grab its key in its own time: press until
    // the first toggle comes, then once more for the second.
    const QDeadlineTimer deadline(90000);
    QElapsedTimer sincePress;
    qint64 latency = -1;
    while (toggles == 0 && !deadline.hasExpired()) {
        keyboard.tap(GetParam().keysym);
        sincePress.start();
        const QDeadlineTimer answer(1000);
        while (toggles == 0 && !answer.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        latency = sincePress.elapsed();
    }
    ASSERT_EQ(toggles, 1) << "no toggle from the shortcut; the daemon said:\n" << readLog().toStdString();
    keyboard.tap(GetParam().keysym);
    sincePress.start();
    while (toggles < 2 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(toggles, 2);
    std::fprintf(stderr, "%s: key press to toggle received %lld ms, then %lld ms\n", GetParam().name,
                 static_cast<long long>(latency), static_cast<long long>(sincePress.elapsed()));

    ASSERT_TRUE(GnomeCustomShortcut::remove().ok());
    EXPECT_FALSE(GnomeCustomShortcut::status().present);
}

INSTANTIATE_TEST_SUITE_P(Keys, GnomeShortcutInTheShell,
                         ::testing::Values(BoundKey{"f13", 0x1008FF81}, BoundKey{"rightctrl", 0xFFE4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    QString error;
    vocalith::test::X11Environment::Options options;
    options.gnome = vocalith::test::MutterCompositor::Options{};
    options.gnome->shell = true;
    auto env = vocalith::test::X11Environment::start(options, &error);
    if (!env) {
        std::fprintf(stderr, "cannot start the test desktop: %s\n", qPrintable(error));
        return 1;
    }
    vocalith::environment = env.get();
    // This process writes the settings the shell and the daemon read.
    const QStringList settings = env->mutter()->settingsEnvironment();
    for (const QString& entry : settings) {
        qputenv(entry.section(u'=', 0, 0).toLocal8Bit().constData(), entry.section(u'=', 1).toLocal8Bit());
    }
    vocalith::test::ChildProcess daemon;
    vocalith::mediaKeysLog = env->scratchDir() + QStringLiteral("/gsd-media-keys.log");
    if (!daemon.start(QStringLiteral("/usr/libexec/gsd-media-keys"), {}, vocalith::mediaKeysLog,
                      QStringList{QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + env->mutter()->systemBusAddress()} +
                          settings,
                      vocalith::mediaKeysLog)) {
        std::fprintf(stderr, "cannot start gsd-media-keys\n");
        return 1;
    }
    vocalith::mediaKeys = &daemon;
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    daemon.killAndWait();
    env.reset();
    return status;
}
