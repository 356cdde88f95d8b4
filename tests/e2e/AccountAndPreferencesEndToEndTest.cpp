// The whole application under the private desktop session of DictationEndToEndFixture.h: the
// account (a stored session restored, the sign-in through the browser and the backend), a second
// launch, the window in the session's language, and the preferences chosen on the window's
// Preferences page, with `vocalith config` or in the file itself.

#include "DictationEndToEndFixture.h"
#include "EndToEndSupport.h"
#include "FakeService.h"
#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "account/FileSessionStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace vocalith::test;

namespace {

// The backend fake serves until its standard input closes.
class BackendFake {
public:
    ~BackendFake() { stop(); }

    bool start()
    {
        m_process.start(QStringLiteral("/usr/bin/python3"),
                        {sourceDir() + QStringLiteral("/tests/fakes/backend_fake.py")});
        if (!m_process.waitForStarted(30000) || !waitUntil([&] { return m_process.canReadLine(); }, 30000)) {
            return false;
        }
        const int port = m_process.readLine().trimmed().mid(5).toInt();
        m_origin = QStringLiteral("http://127.0.0.1:%1").arg(port);
        return port > 0;
    }

    const QString& origin() const { return m_origin; }

    // Makes these tokens the ones the backend accepts, as if it had issued them.
    bool acceptSession(const QString& accessToken, const QString& refreshToken)
    {
        const QString body =
            QStringLiteral(R"({"accessToken":"%1","refreshToken":"%2"})").arg(accessToken, refreshToken);
        return ChildProcess::run(QStringLiteral("/usr/bin/curl"),
                                 {QStringLiteral("-sf"), QStringLiteral("-X"), QStringLiteral("POST"),
                                  QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                                  QStringLiteral("-d"), body, m_origin + QStringLiteral("/_control/session")},
                                 20000) == 0;
    }

    // Whether the backend has been asked for `path` (its recorded requests mention it).
    bool wasAskedFor(const QByteArray& path)
    {
        QByteArray requests;
        ChildProcess::run(QStringLiteral("/usr/bin/curl"),
                          {QStringLiteral("-sf"), m_origin + QStringLiteral("/_control/requests")}, 20000, &requests);
        return requests.contains(path);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QString m_origin;
};

TEST_F(DictationEndToEndTest, StoredSessionIsRestoredAtStart)
{
    BackendFake backend;
    ASSERT_TRUE(backend.start());
    ASSERT_TRUE(backend.acceptSession(QStringLiteral("at-1"), QStringLiteral("rt-1")));
    vocalith::FileSessionStore sessions;
    ASSERT_TRUE(
        sessions
            .saveSession({QStringLiteral("at-1"), QStringLiteral("rt-1"), QDateTime::currentDateTimeUtc().addSecs(3600),
                          QStringLiteral("user-1"), QStringLiteral("user@example.com")})
            .ok());

    // The account's key opens OpenAI itself only: this test's server is one of the person's
    // choosing, which gets the request without it (the person has no key of their own here).
    const QString requests = Desktop::x11->scratchDir() + QStringLiteral("/restored-session-requests");
    QDir(requests).removeRecursively();
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--record"), requests},
                             Desktop::x11->scratchDir()));
    withEnvironmentKey = false;
    ASSERT_TRUE(startApp({QStringLiteral("VOCALITH_BACKEND_URL=") + backend.origin()})) << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);

    // The restore runs in the background after start-up: wait until both keys were handed out.
    ASSERT_TRUE(waitUntil([&] { return backend.wasAskedFor("/api/auth/deepgram-apikey"); }, 60000))
        << appOutput().toStdString();
    QThread::msleep(200);
    dictateThePhrase(*field);
    EXPECT_EQ(authorizationsSent(requests), QStringList{QString()});
    EXPECT_FALSE(appOutput().contains(QStringLiteral("sk-fake-openai")));
    stopApp();
    sessions.clearSession().ok();
}

// Signed out, the configuration window offers the sign-in. Clicking it opens the backend's page
// in the browser (here the fake one on PATH as xdg-open); a user who gives up cancels in the
// window; the next time the browser hands the callback back through `vocalith URL`, and the
// application signs in against the backend, stores the session for its owner only, shows the
// e-mail and dictates with the key the backend gave it.
TEST_F(DictationEndToEndTest, SignInThroughTheBrowserAndTheBackend)
{
    const QString accessToken = QStringLiteral("ya29.e2e-access-token");
    const QString refreshToken = QStringLiteral("e2e-refresh-token");
    const QString backendKey = QStringLiteral("sk-fake-openai");
    BackendFake backend;
    ASSERT_TRUE(backend.start());
    ASSERT_TRUE(backend.acceptSession(accessToken, refreshToken));
    const QString requests = Desktop::x11->scratchDir() + QStringLiteral("/sign-in-requests");
    QDir(requests).removeRecursively();
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--record"), requests},
                             Desktop::x11->scratchDir()));
    vocalith::FileSessionStore sessions;
    ASSERT_TRUE(sessions.clearSession().ok());

    const QString root = Desktop::x11->scratchDir();
    const QString bin = root + QStringLiteral("/browser-bin");
    QDir().mkpath(bin);
    QFile::remove(bin + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(
        QFile::link(sourceDir() + QStringLiteral("/tests/fakes/fake_browser"), bin + QStringLiteral("/xdg-open")));
    const QString browserLog = root + QStringLiteral("/browser.log");
    const QString hold = root + QStringLiteral("/browser.hold");
    QFile::remove(browserLog);
    QFile::remove(browserLog + QStringLiteral(".output"));
    const auto browserNotes = [&] {
        QFile file(browserLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    QFile(hold).open(QIODevice::WriteOnly);

    withEnvironmentKey = false;
    ASSERT_TRUE(startApp({QStringLiteral("VOCALITH_BACKEND_URL=") + backend.origin(),
                          QStringLiteral("PATH=") + bin + QStringLiteral(":") + qEnvironmentVariable("PATH"),
                          QStringLiteral("FAKE_BROWSER_LOG=") + browserLog, QStringLiteral("FAKE_BROWSER_HOLD=") + hold,
                          QStringLiteral("FAKE_BROWSER_CALLBACK=vocalith://auth/callback#access_token=") + accessToken +
                              QStringLiteral("&refresh_token=") + refreshToken + QStringLiteral("&expires_in=3599"),
                          QStringLiteral("VOCALITH_EXECUTABLE=") + binaryDir() + QStringLiteral("/src/app/vocalith")}))
        << appOutput().toStdString();
    const AccessibleWindow window(app->pid());

    // First attempt: the page opens, the user gives up and cancels in the window.
    ASSERT_TRUE(window.click(QStringLiteral("Sign in with Google"))) << window.texts().toStdString();
    ASSERT_TRUE(waitUntil([&] { return browserNotes().contains(QStringLiteral("OPENED ")); }, 30000))
        << appOutput().toStdString();
    EXPECT_TRUE(browserNotes().contains(backend.origin() + QStringLiteral("/fake-google/authorize?device=")))
        << browserNotes().toStdString();
    EXPECT_TRUE(window.showsText(QStringLiteral("Signing in...")));
    ASSERT_TRUE(window.click(QStringLiteral("Cancel"))) << window.texts().toStdString();
    EXPECT_TRUE(window.showsText(QStringLiteral("Sign in with Google")));
    EXPECT_FALSE(window.texts().contains(QStringLiteral("cancelled"))) << "a cancelled sign-in shows no message";
    EXPECT_FALSE(QFile::exists(sessions.filePath()));

    // Second attempt: the browser hands the callback back.
    QFile::remove(hold);
    ASSERT_TRUE(window.click(QStringLiteral("Sign in with Google"))) << window.texts().toStdString();
    ASSERT_TRUE(window.showsText(QStringLiteral("user@example.com"), 60000))
        << window.texts().toStdString() << appOutput().toStdString() << browserNotes().toStdString();
    EXPECT_TRUE(window.showsText(QStringLiteral("Sign Out")));
    // The hand-over command may end just after the application took the URL.
    EXPECT_TRUE(waitUntil([&] { return browserNotes().contains(QStringLiteral("STATUS ")); }, 30000));
    EXPECT_TRUE(browserNotes().contains(QStringLiteral("STATUS 0"))) << browserNotes().toStdString();
    EXPECT_TRUE(backend.wasAskedFor("/api/auth/google/session"));
    EXPECT_TRUE(backend.wasAskedFor("/api/auth/apikey"));

    // The session is kept for the next start, readable by its owner only.
    const QFileInfo sessionFile(sessions.filePath());
    ASSERT_TRUE(sessionFile.exists());
    EXPECT_EQ(sessionFile.permissions() & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              QFileDevice::Permissions())
        << std::oct << int(sessionFile.permissions());
    const auto stored = sessions.loadSession();
    ASSERT_TRUE(stored.ok() && stored.value().has_value());
    EXPECT_EQ(stored.value()->accessToken, accessToken);
    EXPECT_EQ(stored.value()->email, QStringLiteral("user@example.com"));

    // The account's key goes to OpenAI itself only: this test's server, one of the person's
    // choosing, gets the request without it.
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);
    dictateThePhrase(*field);
    EXPECT_EQ(authorizationsSent(requests), QStringList{QString()});

    stopApp();
    QFile handOverOutput(browserLog + QStringLiteral(".output"));
    const QString handedOver =
        handOverOutput.open(QIODevice::ReadOnly) ? QString::fromUtf8(handOverOutput.readAll()) : QString();
    for (const QString& secret : {backendKey, accessToken, refreshToken}) {
        EXPECT_FALSE(appOutput().contains(secret)) << "secret in the application's output";
        EXPECT_FALSE(handedOver.contains(secret)) << "secret in the hand-over's output";
    }
    ASSERT_TRUE(sessions.clearSession().ok());
}

TEST_F(DictationEndToEndTest, SecondLaunchHandsOverToTheFirst)
{
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"), {}, Desktop::x11->scratchDir()));
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    QByteArray output;
    EXPECT_EQ(ChildProcess::run(binaryDir() + QStringLiteral("/src/app/vocalith"), {}, 30000, &output), 0);
    // A callback URL while no sign-in waits reaches the running instance, which ignores it.
    ChildProcess::run(binaryDir() + QStringLiteral("/src/app/vocalith"),
                      {QStringLiteral("vocalith://auth/callback?code=x")}, 30000, &output);
    EXPECT_TRUE(app->isRunning());
}

// The whole application in the session's language, as a screen reader reads its window: German
// or French, and English for a language without a translation.
TEST_F(DictationEndToEndTest, TheWindowReadsInTheSessionsLanguage)
{
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"), {}, Desktop::x11->scratchDir()));
    const struct {
        const char* language;
        QStringList texts;
    } sessions[] = {
        {"de_DE:en",
         {QStringLiteral("Einrichtung"), QStringLiteral("Einstellungen"), QStringLiteral("Berechtigungen")}},
        {"fr", {QStringLiteral("Mise en route"), QStringLiteral("Préférences"), QStringLiteral("Autorisations")}},
        {"xx", {QStringLiteral("Setup"), QStringLiteral("Preferences"), QStringLiteral("Permissions")}},
    };
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.language);
        ASSERT_TRUE(startApp({QStringLiteral("LANGUAGE=") + QLatin1String(session.language)}))
            << appOutput().toStdString();
        const AccessibleWindow window(app->pid());
        for (const QString& text : session.texts) {
            EXPECT_TRUE(window.showsText(text)) << text.toStdString() << " not among:\n"
                                                << window.texts().toStdString();
        }
        stopApp();
    }
}

// The Preferences page, driven through the accessibility bus as a screen reader would: the key
// chooser refuses a letter and takes a Ctrl key, and the key monitor follows at once.
TEST_F(DictationEndToEndTest, PreferencesPageChoosesTheKeyAndTheMonitorFollowsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(startAtPreferencesOnScrollLock());
    const AccessibleWindow window(app->pid());
    QSettings prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                    QSettings::IniFormat);

    ASSERT_TRUE(window.press(QStringLiteral("Choose Key…"))) << window.texts().toStdString();
    ASSERT_TRUE(window.showsText(QStringLiteral("Press the key you want to hold"))) << window.texts().toStdString();
    ASSERT_EQ(xdotool({QStringLiteral("key"), QStringLiteral("a")}), 0);
    EXPECT_TRUE(window.showsText(QStringLiteral("A types a character: holding it to talk would type it too. Choose a "
                                                "key that types nothing, such as Right Ctrl or F13.")))
        << window.texts().toStdString();
    // "key Control_R" would press the first Control key xdotool finds; keydown presses this one.
    ASSERT_EQ(xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
    ASSERT_EQ(xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")}), 0);
    // Xvfb's keymap is not the evdev one that Xorg and XWayland use, so which Ctrl the key
    // codes name differs here; what counts is that the key pressed becomes the key watched.
    ASSERT_TRUE(waitUntil([&] { return window.texts().contains(QStringLiteral(" Ctrl\n")); }, 30000))
        << window.texts().toStdString();
    prefs.sync();
    EXPECT_TRUE(prefs.value(QStringLiteral("Vocalith.PushToTalkKey")).toString().endsWith(QLatin1String("ctrl")));

    // The chosen key dictates now, without a restart.
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);
    dictateThePhrase(*field);
}

// A key of the person's own, typed into the Preferences page through the accessibility bus, goes
// to the desktop's keyring (a real Secret Service on the session bus), into no file in the clear,
// and the next dictation opens the speech service with it.
TEST_F(DictationEndToEndTest, AnOwnKeySavedOnThePreferencesPageIsKeptInTheKeyringAndDictates)
{
    const auto secretServiceUp = [] {
        return QDBusConnection::sessionBus()
            .interface()
            ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
            .value();
    };
    ChildProcess keyring;
    keyring.keepStandardInputOpen();
    ASSERT_TRUE(keyring.start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")},
        Desktop::x11->scratchDir() + QStringLiteral("/keyring.log")));
    keyring.writeStandardInput("e2e-password");
    keyring.closeStandardInput();
    // Later tests run with no keyring: the key stored here must not become theirs.
    const auto stopKeyring = qScopeGuard([&] {
        keyring.killAndWait();
        waitUntil([&] { return !secretServiceUp(); }, 10000);
    });
    ASSERT_TRUE(waitUntil(secretServiceUp, 30000));

    const QString ownKey = QStringLiteral("sk-own-e2e-key-0123456789-Q7Z");
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), ownKey},
                             Desktop::x11->scratchDir()));
    withEnvironmentKey = false;
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    const AccessibleWindow window(app->pid());
    ASSERT_TRUE(window.click(QStringLiteral("Preferences"))) << window.texts().toStdString();
    ASSERT_TRUE(window.typeInto(QStringLiteral("OpenAI key"), ownKey)) << window.texts().toStdString();
    ASSERT_TRUE(window.press(QStringLiteral("Save OpenAI key"))) << window.texts().toStdString();
    ASSERT_TRUE(window.showsText(QStringLiteral("The OpenAI key is stored in the keyring.")))
        << window.texts().toStdString() << appOutput().toStdString();
    EXPECT_FALSE(window.texts().contains(ownKey));

    QByteArray lookedUp;
    ChildProcess::run(QStringLiteral("secret-tool"),
                      {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Vocalith"),
                       QStringLiteral("user"), QStringLiteral("openai-api-key")},
                      20000, &lookedUp);
    EXPECT_EQ(QString::fromUtf8(lookedUp), ownKey);

    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);
    dictateThePhrase(*field);

    // Removed again from the page: the keyring no longer holds it.
    ASSERT_TRUE(window.press(QStringLiteral("Remove OpenAI key"))) << window.texts().toStdString();
    EXPECT_TRUE(waitUntil(
        [&] {
            QByteArray left;
            ChildProcess::run(QStringLiteral("secret-tool"),
                              {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Vocalith"),
                               QStringLiteral("user"), QStringLiteral("openai-api-key")},
                              20000, &left);
            return left.isEmpty();
        },
        30000));
    stopApp();
    EXPECT_FALSE(appOutput().contains(ownKey));
    for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        QDirIterator files(qEnvironmentVariable(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly)) {
                EXPECT_FALSE(file.readAll().contains(ownKey.toUtf8()))
                    << "the key in the clear in " << file.fileName().toStdString();
            }
        }
    }
}

// `vocalith config set`, a process of its own, changes the key while the application runs: the
// key monitor follows and the Preferences page shows the new key.
TEST_F(DictationEndToEndTest, ConfigCommandChoosesTheKeyAndTheRunningMonitorFollows)
{
    ASSERT_NO_FATAL_FAILURE(startAtPreferencesOnScrollLock());
    const AccessibleWindow window(app->pid());

    QByteArray output;
    ASSERT_EQ(ChildProcess::run(binaryDir() + QStringLiteral("/src/app/vocalith"),
                                {QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("push-to-talk-key"),
                                 QStringLiteral("rightctrl")},
                                30000, &output),
              0)
        << output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return appOutput().contains(QStringLiteral("Watching the rightctrl key")); }, 30000))
        << appOutput().toStdString();
    EXPECT_TRUE(window.showsText(QStringLiteral("Push-to-talk key: Right Ctrl"))) << window.texts().toStdString();

    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);
    dictateThePhrase(*field);
}

// Values written into the file by hand that do not pass, and then a file that is no settings
// file at all: each is logged, and the application keeps its key and dictates.
TEST_F(DictationEndToEndTest, ABadPreferencesFileLeavesTheRunningApplicationAsItWas)
{
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), apiKey},
                             Desktop::x11->scratchDir()));
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    const QString path = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf");
    const auto writeFile = [&](const QByteArray& contents) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
    };

    writeFile("[General]\nVocalith.PushToTalkKey=a\nVocalith.Language=English!\n");
    EXPECT_TRUE(waitUntil(
        [&] {
            const QString log = appOutput();
            return log.contains(QStringLiteral("file's push-to-talk-key does not pass")) &&
                   log.contains(QStringLiteral("file's language does not pass"));
        },
        30000))
        << appOutput().toStdString();
    writeFile(QByteArray("\x00\xff[General\n=\n==x\nVocalith.PushToTalkKey\n", 40));
    EXPECT_TRUE(waitUntil([&] { return appOutput().contains(QStringLiteral("cannot be read as settings")); }, 30000))
        << appOutput().toStdString();

    ASSERT_TRUE(app->isRunning());
    EXPECT_FALSE(appOutput().contains(QStringLiteral("Watching the a key")));
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);
    dictateThePhrase(*field);
}

}  // namespace
