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
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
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

// How often the daemon's debug log holds `line` (it says when it has set up, grabbed or let go
// of a shortcut).
int logCount(const QString& line)
{
    return static_cast<int>(readLog().count(line));
}

// Turns the event loop until `done` holds or the deadline passes.
template <typename Condition> bool waitFor(Condition done, const QDeadlineTimer& deadline)
{
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return done();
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

    QString note;
    const Result<GnomeShortcut> plan =
        GnomeCustomShortcut::planned(PushToTalkKey::fromName(QString::fromLatin1(GetParam().name)),
                                     QFileInfo(QStringLiteral(VOCALITH_EXECUTABLE)).canonicalFilePath(), &note);
    ASSERT_TRUE(plan.ok());
    EXPECT_TRUE(note.isEmpty()) << note.toStdString();
    const QDeadlineTimer deadline(120000);
    // Counted before the write: the daemon may answer it at once.
    const QString setUp = QStringLiteral("media_key_new_for_path: /org/gnome/settings-daemon/");
    const QString refused = QStringLiteral("Failed to grab accelerator for keybinding custom:");
    const int setUps = logCount(setUp);
    const int refusals = logCount(refused);
    const Result<GnomeShortcut> added = GnomeCustomShortcut::add(plan.value());
    ASSERT_TRUE(added.ok());
    // The daemon reads the new entry and then has the shell grab its key.
    ASSERT_TRUE(waitFor(
        [&] {
            const QString log = readLog();
            return log.count(setUp) > setUps &&
                   log.lastIndexOf(QStringLiteral("Grab call completed!")) > log.lastIndexOf(setUp);
        },
        deadline))
        << readLog().toStdString();
    ASSERT_EQ(logCount(refused), refusals) << "the shell refused the key";

    RemoteKeyboard keyboard;
    QString error;
    ASSERT_TRUE(keyboard.start(&error)) << error.toStdString();
    QElapsedTimer sincePress;
    sincePress.start();
    keyboard.tap(GetParam().keysym);
    ASSERT_TRUE(waitFor([&] { return toggles >= 1; }, deadline)) << "no toggle from the shortcut; the daemon said:\n"
                                                                 << readLog().toStdString();
    const qint64 first = sincePress.restart();
    keyboard.tap(GetParam().keysym);
    ASSERT_TRUE(waitFor([&] { return toggles >= 2; }, deadline));
    EXPECT_EQ(toggles, 2);
    std::fprintf(stderr, "%s: key press to toggle received %lld ms, then %lld ms\n", GetParam().name,
                 static_cast<long long>(first), static_cast<long long>(sincePress.elapsed()));

    // Removed, the daemon lets go of the key before the next case adds one at the same path.
    const int ungrabs = logCount(QStringLiteral("Ungrab call completed!"));
    ASSERT_TRUE(GnomeCustomShortcut::remove().ok());
    EXPECT_FALSE(GnomeCustomShortcut::status().present);
    EXPECT_TRUE(waitFor([&] { return logCount(QStringLiteral("Ungrab call completed!")) > ungrabs; }, deadline))
        << readLog().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Keys, GnomeShortcutInTheShell,
                         ::testing::Values(BoundKey{"rightctrl", 0xFFE4}, BoundKey{"pause", 0xFF13}),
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
    // This process and the daemon share GSettings through dconf on the private session bus, as
    // on a GNOME desktop: every write reaches the daemon as a change of its own.
    qunsetenv("GSETTINGS_BACKEND");
    // No service is started on demand on the private bus: dconf's is started here.
    vocalith::test::ChildProcess dconf;
    const QString dconfLog = env->scratchDir() + QStringLiteral("/dconf-service.log");
    if (!dconf.start(QStringLiteral("/usr/libexec/dconf-service"), {}, dconfLog, {}, dconfLog)) {
        std::fprintf(stderr, "cannot start dconf-service\n");
        return 1;
    }
    {
        const QDeadlineTimer up(60000);
        while (!QDBusConnection::sessionBus().interface()->isServiceRegistered(QStringLiteral("ca.desrt.dconf"))) {
            if (up.hasExpired() || !dconf.isRunning()) {
                std::fprintf(stderr, "dconf-service did not come up\n");
                return 1;
            }
            QThread::msleep(20);
        }
    }
    vocalith::test::ChildProcess daemon;
    vocalith::mediaKeysLog = env->scratchDir() + QStringLiteral("/gsd-media-keys.log");
    if (!daemon.start(QStringLiteral("/usr/libexec/gsd-media-keys"), {}, vocalith::mediaKeysLog,
                      QStringList{QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS=") + env->mutter()->systemBusAddress(),
                                  QStringLiteral("G_MESSAGES_DEBUG=all")},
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
    // GIO's shared session bus connection (dconf's) raises SIGTERM in this process when the bus
    // goes away with the environment.
    std::signal(SIGTERM, SIG_IGN);
    daemon.killAndWait();
    dconf.killAndWait();
    env.reset();
    return status;
}
