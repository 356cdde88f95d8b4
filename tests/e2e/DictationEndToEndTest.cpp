// The whole application under a private X display, session bus, accessibility bus and
// PulseAudio virtual microphone, against the local fake services: the push-to-talk key is
// pressed with XTest around speech played into the microphone, and the text must arrive in a
// text field of another process.

#include "EndToEndSupport.h"
#include "FakeNotificationService.h"
#include "FakeService.h"
#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "account/FileSessionStore.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace vocalith::test;

namespace {

const QString phrase = QStringLiteral("the quick brown fox jumps over the lazy dog");
const QString apiKey = QStringLiteral("e2e-openai-key");

QString sourceDir()
{
    return qEnvironmentVariable("VOCALITH_SOURCE_DIR");
}

QString binaryDir()
{
    return qEnvironmentVariable("VOCALITH_BINARY_DIR");
}

int xdotool(const QStringList& arguments, QByteArray* output = nullptr)
{
    return ChildProcess::run(QStringLiteral("/usr/bin/xdotool"), arguments, 20000, output);
}

// With VOCALITH_E2E_SESSION=sway the session is a headless sway with XWayland instead of Xvfb,
// whose own key binding runs `vocalith press` and `vocalith release` for F9.
bool onSway()
{
    return qEnvironmentVariable("VOCALITH_E2E_SESSION") == QLatin1String("sway");
}

// One desktop session for the whole binary (Qt keeps its bus connection for the process).
class Desktop : public ::testing::Environment {
public:
    static inline std::unique_ptr<X11Environment> x11;
    static inline std::unique_ptr<PulseAudioEnvironment> pulse;
    static inline std::unique_ptr<FakeNotificationService> notifications;
    static inline QString speech;   // WAV of `phrase`
    static inline QString grammar;  // what the fakes can recognise

    void SetUp() override
    {
        QString error;
        X11Environment::Options options;
        if (onSway()) {
            const QString front = binaryDir() + QStringLiteral("/src/app/vocalith");
            options.sway = SwayCompositor::Options{
                .extraConfig = {QStringLiteral("bindsym --no-repeat F9 exec %1 press").arg(front),
                                QStringLiteral("bindsym --release F9 exec %1 release").arg(front)}};
        }
        x11 = X11Environment::start(options, &error);
        ASSERT_TRUE(x11) << error.toStdString();
        pulse = std::make_unique<PulseAudioEnvironment>();
        ASSERT_TRUE(pulse->start()) << pulse->errorText().toStdString();
        notifications = std::make_unique<FakeNotificationService>();
        ASSERT_TRUE(notifications->registerOnBus(x11->sessionBusAddress()));
        speech = x11->scratchDir() + QStringLiteral("/phrase.wav");
        ASSERT_TRUE(PulseAudioEnvironment::synthesizeSpeech(phrase, speech));
        grammar = x11->scratchDir() + QStringLiteral("/phrases.jsgf");
        QFile file(grammar);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = " + phrase.toUtf8() +
                   " | hello world | make it formal;\n");
    }

    void TearDown() override
    {
        notifications.reset();
        pulse.reset();
        x11.reset();
    }
};

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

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

// The configuration window of the application with process `pid`, as the accessibility bus
// shows it.
class AccessibleWindow {
public:
    explicit AccessibleWindow(qint64 pid) : m_pid(pid) {}

    // Every text it shows (labels, buttons, messages), one a line.
    QString texts() const
    {
        QByteArray output;
        run({QStringLiteral("texts")}, &output);
        return QString::fromUtf8(output);
    }

    bool showsText(const QString& text, int timeoutMs = 30000) const
    {
        return waitUntil([&] { return texts().split(u'\n').contains(text); }, timeoutMs);
    }

    // Clicks the button called `name` with the pointer, as a user would, once it shows.
    bool click(const QString& name) const
    {
        QByteArray output;
        if (run({QStringLiteral("centre"), name, QStringLiteral("30")}, &output) != 0) {
            return false;
        }
        const QList<QByteArray> point = output.trimmed().split(' ');
        return point.size() == 2 &&
               xdotool({QStringLiteral("mousemove"), QString::fromLatin1(point[0]), QString::fromLatin1(point[1]),
                        QStringLiteral("click"), QStringLiteral("1")}) == 0;
    }

    // What a screen reader does: the first action of the object called `name` (a button's
    // press, a tab's switch), once it shows.
    bool press(const QString& name) const { return run({QStringLiteral("press"), name}, nullptr) == 0; }

    // What a keyboard user does: clicks into the field labelled `label` and types `text`.
    bool typeInto(const QString& label, const QString& text) const
    {
        QByteArray output;
        if (run({QStringLiteral("fieldcentre"), label}, &output) != 0) {
            return false;
        }
        const QList<QByteArray> point = output.trimmed().split(' ');
        return point.size() == 2 &&
               xdotool({QStringLiteral("mousemove"), QString::fromLatin1(point[0]), QString::fromLatin1(point[1]),
                        QStringLiteral("click"), QStringLiteral("1")}) == 0 &&
               xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text}) == 0;
    }

private:
    int run(QStringList arguments, QByteArray* output) const
    {
        arguments.prepend(QString::number(m_pid));
        arguments.prepend(sourceDir() + QStringLiteral("/tests/e2e/atspi_window.py"));
        return ChildProcess::run(QStringLiteral("/usr/bin/python3"), arguments, 60000, output);
    }

    qint64 m_pid;
};

class DictationEndToEndTest : public ::testing::Test {
protected:
    QString state;
    QString runtime;
    QString appLog;
    FakeService openAI;
    std::unique_ptr<ChildProcess> app;
    bool withEnvironmentKey = true;
    QString openAIBaseURL;  // the OpenAI fake's address unless set

    void SetUp() override
    {
        const QString root = Desktop::x11->scratchDir();
        state = qEnvironmentVariable("XDG_STATE_HOME");
        runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QDir().mkpath(runtime);
        QFile::remove(state + QStringLiteral("/Vocalith/transcription.log"));
        appLog = root + QStringLiteral("/vocalith-") +
                 QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 QStringLiteral(".log");
        Desktop::notifications->received.clear();

        QSettings prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                        QSettings::IniFormat);
        prefs.setValue(QStringLiteral("Vocalith.PushToTalkKey"), QStringLiteral("rightctrl"));
        prefs.setValue(QStringLiteral("Vocalith.TranscriptionProvider"), QStringLiteral("openai"));
        prefs.sync();
    }

    void TearDown() override
    {
        stopApp();
        openAI.stop();
    }

    bool startApp(const QStringList& extraEnvironment = {})
    {
        app = std::make_unique<ChildProcess>();
        const QStringList environment =
            QStringList{
                QStringLiteral("OPENAI_API_KEY=") + (withEnvironmentKey ? apiKey : QString()),
                QStringLiteral("VOCALITH_OPENAI_BASE_URL=") +
                    (openAIBaseURL.isEmpty() ? QStringLiteral("http://127.0.0.1:%1").arg(openAI.port())
                                             : openAIBaseURL),
                QStringLiteral("VOCALITH_LOG=stderr"),
                QStringLiteral("QT_QPA_PLATFORM=xcb"),
                QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"),
            } +
            extraEnvironment;
        if (!app->start(binaryDir() + QStringLiteral("/src/app/vocalith"), {}, appLog, environment)) {
            return false;
        }
        // Ready once its configuration window is up (start-up opens it).
        const bool ready = waitUntil(
            [&] {
                QByteArray windows;
                return xdotool({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^Vocalith$")},
                               &windows) == 0 &&
                       !windows.trimmed().isEmpty();
            },
            60000);
        if (!ready) {
            describeStuckApp();
        }
        return ready;
    }

    // Why a start never showed its window, for the failure's message: how it ended, or what each
    // of its threads is doing.
    void describeStuckApp()
    {
        QFile log(appLog);
        if (!log.open(QIODevice::Append)) {
            return;
        }
        if (!app->isRunning()) {
            log.write(QStringLiteral("\n[vocalith ended with status %1, signal %2]\n")
                          .arg(app->exitCode())
                          .arg(app->endSignal())
                          .toUtf8());
            return;
        }
        QByteArray stacks;
        ChildProcess::run(QStringLiteral("/usr/bin/gdb"),
                          {QStringLiteral("-p"), QString::number(app->pid()), QStringLiteral("-batch"),
                           QStringLiteral("-ex"), QStringLiteral("thread apply all bt")},
                          60000, &stacks);
        log.write("\n[vocalith still running, no window; its threads]\n" + stacks);
    }

    void stopApp()
    {
        stopCleanly(app, [this] { return appOutput(); });
    }

    // The application and its speech service, on Scroll Lock (a key no test presses), its
    // Preferences page open for choosing another.
    void startAtPreferencesOnScrollLock()
    {
        QSettings prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                        QSettings::IniFormat);
        prefs.setValue(QStringLiteral("Vocalith.PushToTalkKey"), QStringLiteral("scrolllock"));
        prefs.sync();
        ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                                 {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), apiKey},
                                 Desktop::x11->scratchDir()));
        ASSERT_TRUE(startApp()) << appOutput().toStdString();
        const AccessibleWindow window(app->pid());
        ASSERT_TRUE(window.click(QStringLiteral("Preferences"))) << window.texts().toStdString();
    }

    QStringList recordingsLeft() const { return QDir(runtime).entryList({QStringLiteral("vocalith-*")}, QDir::Files); }

    // How the push-to-talk edges reach the application: the key itself, or `vocalith press` and
    // `vocalith release` as a compositor's key binding runs them.
    enum class Edges { key, commands };

    void pushToTalk(Edges edges, bool down)
    {
        if (edges == Edges::key) {
            ASSERT_EQ(
                xdotool({down ? QStringLiteral("keydown") : QStringLiteral("keyup"), QStringLiteral("Control_R")}), 0);
            return;
        }
        QByteArray output;
        ASSERT_EQ(ChildProcess::run(binaryDir() + QStringLiteral("/src/app/vocalith"),
                                    {down ? QStringLiteral("press") : QStringLiteral("release")}, 30000, &output),
                  0)
            << output.toStdString();
    }

    // Holds the push-to-talk key while the phrase is played into the microphone.
    void dictate(Edges edges = Edges::key)
    {
        ASSERT_NO_FATAL_FAILURE(pushToTalk(edges, true));
        // The recording has begun once its file exists.
        const bool recording = waitUntil([&] { return !recordingsLeft().isEmpty(); }, 20000);
        EXPECT_TRUE(recording) << "no recording started: " << appOutput().toStdString();
        // The file comes first; give the sound server a moment to deliver the stream. A live
        // capture's WAV file grows once sound arrives, which on a loaded machine can take longer.
        QThread::msleep(800);
        waitUntil(
            [&] {
                const QStringList files = recordingsLeft();
                return files.isEmpty() || !files.first().endsWith(QLatin1String(".wav")) ||
                       QFileInfo(runtime + QStringLiteral("/") + files.first()).size() > 16000;
            },
            10000);
        EXPECT_TRUE(Desktop::pulse->play(Desktop::speech));
        QThread::msleep(300);
        ASSERT_NO_FATAL_FAILURE(pushToTalk(edges, false));
    }

    // A whole dictation of the phrase: typed into `field`, logged, and no recording left behind.
    void dictateThePhrase(TextFieldPeer& field, Edges edges = Edges::key)
    {
        dictate(edges);
        EXPECT_EQ(fieldText(field, phrase), phrase) << appOutput().toStdString();
        EXPECT_TRUE(waitUntil([&] { return transcriptionLog().contains(phrase); }, 20000));
        EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000))
            << recordingsLeft().join(u' ').toStdString();
    }

    // The Authorization header of each request the fake recorded into `folder`, in order; "" for
    // a request without one.
    static QStringList authorizationsSent(const QString& folder)
    {
        QStringList sent;
        for (int n = 1;; ++n) {
            QFile file(folder + QStringLiteral("/%1.json").arg(n));
            if (!file.open(QIODevice::ReadOnly)) {
                return sent;
            }
            QString authorization;
            for (const QJsonValue& header :
                 QJsonDocument::fromJson(file.readAll()).object().value(QLatin1String("headers")).toArray()) {
                if (header.toArray().at(0).toString().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) ==
                    0) {
                    authorization = header.toArray().at(1).toString();
                }
            }
            sent << authorization;
        }
    }

    QString transcriptionLog() const
    {
        QFile file(state + QStringLiteral("/Vocalith/transcription.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // The files the running application has mapped (shared libraries among them).
    QString appMappings() const
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(app->pid()));
        return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
    }

    QString appOutput() const
    {
        QFile file(appLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(DictationEndToEndTest, OpenAIDictationTypesIntoAnotherApplication)
{
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), apiKey},
                             Desktop::x11->scratchDir()));
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);

    dictate();
    EXPECT_EQ(fieldText(*field, phrase), phrase) << appOutput().toStdString();
    // Its windows are drawn without a GL driver, which would stay mapped all session.
    const QString mappings = appMappings();
    EXPECT_FALSE(mappings.contains(QStringLiteral("_dri.so")) || mappings.contains(QStringLiteral("libLLVM")))
        << "a GL driver was loaded";

    ASSERT_TRUE(waitUntil([&] { return transcriptionLog().contains(phrase); }, 20000));
    EXPECT_TRUE(transcriptionLog().contains(QStringLiteral("\"success\"")));
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000))
        << recordingsLeft().join(u' ').toStdString();
    // The key never reaches a log.
    EXPECT_FALSE(appOutput().contains(apiKey));
}

// Speech that starts 20 ms after the key goes down keeps its first word, on both paths: the
// grammar also knows the phrase without it, so a cut word shows in the transcript. Each
// dictation leaves its timing record, which `vocalith doctor --latency` shows.
// Opt-in (VOCALITH_E2E_LATENCY=1): 20 ms is a budget, and a machine loaded far beyond its cores
// misses it however fast the capture starts.
TEST_F(DictationEndToEndTest, TheFirstWordSpokenRightAfterThePressIsKept)
{
    if (qEnvironmentVariable("VOCALITH_E2E_LATENCY") != QLatin1String("1")) {
        GTEST_SKIP() << "a timing budget: set VOCALITH_E2E_LATENCY=1 on a machine that is not overloaded";
    }
    const QString spoken = QStringLiteral("yesterday the lazy dog jumps over the quick brown fox");
    const QString scratch = Desktop::x11->scratchDir();
    const QString wav = scratch + QStringLiteral("/first-word.wav");
    ASSERT_TRUE(PulseAudioEnvironment::synthesizeSpeech(spoken, wav));
    const QString firstWordGrammar = scratch + QStringLiteral("/first-word.jsgf");
    {
        QFile file(firstWordGrammar);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#JSGF V1.0;\ngrammar first;\npublic <phrase> = [yesterday] the lazy dog jumps over the quick "
                   "brown fox;\n");
    }
    const QString deepgramKey = QStringLiteral("e2e-deepgram-key");
    FakeService deepgram;
    ASSERT_TRUE(deepgram.start(QStringLiteral("deepgram_fake.py"),
                               {QStringLiteral("--recognize"), firstWordGrammar, QStringLiteral("--finish")}, scratch));
    ASSERT_TRUE(
        openAI.start(QStringLiteral("openai_fake.py"), {QStringLiteral("--recognize"), firstWordGrammar}, scratch));
    QFile::remove(state + QStringLiteral("/Vocalith/latency.log"));

    for (const QString& provider : {QStringLiteral("openai"), QStringLiteral("deepgram")}) {
        SCOPED_TRACE(provider.toStdString());
        QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                  QSettings::IniFormat)
            .setValue(QStringLiteral("Vocalith.TranscriptionProvider"), provider);
        ASSERT_TRUE(startApp({QStringLiteral("DEEPGRAM_API_KEY=") + deepgramKey,
                              QStringLiteral("VOCALITH_DEEPGRAM_BASE_URL=ws://127.0.0.1:%1").arg(deepgram.port())}))
            << appOutput().toStdString();
        auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
        ASSERT_TRUE(field);

        ASSERT_NO_FATAL_FAILURE(pushToTalk(Edges::key, true));
        QThread::msleep(20);  // the person starts speaking, without waiting for any sign
        EXPECT_TRUE(Desktop::pulse->play(wav));
        ASSERT_NO_FATAL_FAILURE(pushToTalk(Edges::key, false));
        EXPECT_EQ(fieldText(*field, spoken), spoken) << appOutput().toStdString();
        stopApp();
    }

    QByteArray report;
    ASSERT_EQ(ChildProcess::run(binaryDir() + QStringLiteral("/src/app/vocalith"),
                                {QStringLiteral("doctor"), QStringLiteral("--latency")}, 30000, &report),
              0);
    const QString table = QString::fromUtf8(report);
    EXPECT_TRUE(table.contains(QStringLiteral("release -> last character"))) << report.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("openai")) && table.contains(QStringLiteral("deepgram")))
        << report.toStdString();
    deepgram.stop();
}

// A person presses, starts speaking at once and lets go when done, without waiting for any
// sign that the recording runs, while the machine is busy: every dictation must arrive.
TEST_F(DictationEndToEndTest, DictationsOnABusyMachineAreNeverLost)
{
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), apiKey},
                             Desktop::x11->scratchDir()));
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::gtk);
    ASSERT_TRUE(field);

    // Two processes that want a whole core each, as two compiler jobs do.
    std::vector<std::unique_ptr<ChildProcess>> load;
    for (int i = 0; i < 2; ++i) {
        load.push_back(std::make_unique<ChildProcess>());
        ASSERT_TRUE(load.back()->start(QStringLiteral("/bin/sh"),
                                       {QStringLiteral("-c"), QStringLiteral("while :; do :; done")}));
    }

    constexpr int dictations = 30;
    int arrived = 0;
    for (int i = 0; i < dictations; ++i) {
        ASSERT_TRUE(field->setText(QString()));
        ASSERT_EQ(xdotool({QStringLiteral("keydown"), QStringLiteral("Control_R")}), 0);
        QThread::msleep(150);
        EXPECT_TRUE(Desktop::pulse->play(Desktop::speech));
        QThread::msleep(200);
        ASSERT_EQ(xdotool({QStringLiteral("keyup"), QStringLiteral("Control_R")}), 0);
        const QString typed = fieldText(*field, phrase);
        if (typed == phrase) {
            ++arrived;
        } else {
            const QStringList heard = openAI.errors().trimmed().split(QLatin1Char('\n'));
            ADD_FAILURE() << "dictation " << i + 1 << " gave \"" << typed.toStdString() << "\"; the service "
                          << heard.last().toStdString();
        }
        // The next press comes once this dictation is over, a moment later, as a person's would.
        EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 20000));
        QThread::msleep(300);
    }
    load.clear();
    EXPECT_EQ(arrived, dictations) << appOutput().toStdString();
    EXPECT_FALSE(appOutput().contains(QStringLiteral("discarding the recording")));
    EXPECT_FALSE(appOutput().contains(QStringLiteral("CRITICAL"))) << appOutput().toStdString();
    EXPECT_TRUE(recordingsLeft().isEmpty());
}

// On a wlroots compositor: sway's own key binding runs `vocalith press` and `vocalith release`
// around the speech (the key comes from a virtual keyboard, as wtype sends it), and the text
// arrives in a native Wayland GTK field through Vocalith's virtual keyboard.
TEST_F(DictationEndToEndTest, SwayKeyBindingDictatesIntoANativeWaylandField)
{
    if (!onSway()) {
        GTEST_SKIP() << "runs in the sway session (VOCALITH_E2E_SESSION=sway)";
    }
    if (!Desktop::x11->sway()->bindingsRunAsUs()) {
        GTEST_SKIP() << "no user namespaces here: sway runs as nobody, whose bindings cannot reach our session bus";
    }
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), apiKey},
                             Desktop::x11->scratchDir()));
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")});
    ASSERT_TRUE(field);

    // F9 held for a few seconds; the speech is played once the recording runs.
    ChildProcess key;
    ASSERT_TRUE(
        key.start(QStringLiteral("wtype"), {QStringLiteral("-P"), QStringLiteral("F9"), QStringLiteral("-s"),
                                            QStringLiteral("6000"), QStringLiteral("-p"), QStringLiteral("F9")}));
    ASSERT_TRUE(waitUntil([&] { return !recordingsLeft().isEmpty(); }, 5000))
        << "no recording started: " << appOutput().toStdString();
    QThread::msleep(300);
    EXPECT_TRUE(Desktop::pulse->play(Desktop::speech));
    EXPECT_TRUE(key.waitForExit(20000));

    EXPECT_EQ(fieldText(*field, phrase), phrase) << appOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return transcriptionLog().contains(phrase); }, 20000));
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000))
        << recordingsLeft().join(u' ').toStdString();
}

// Where the application cannot read the keyboard, the compositor's key binding runs the commands.
TEST_F(DictationEndToEndTest, KeyBindingCommandsDictate)
{
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), apiKey},
                             Desktop::x11->scratchDir()));
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);

    dictateThePhrase(*field, Edges::commands);
}

TEST_F(DictationEndToEndTest, DeepgramStreamingDictation)
{
    const QString deepgramKey = QStringLiteral("e2e-deepgram-key");
    FakeService deepgram;
    ASSERT_TRUE(deepgram.start(QStringLiteral("deepgram_fake.py"),
                               {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), deepgramKey},
                               Desktop::x11->scratchDir()));
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"), {}, Desktop::x11->scratchDir()));
    QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"), QSettings::IniFormat)
        .setValue(QStringLiteral("Vocalith.TranscriptionProvider"), QStringLiteral("deepgram"));
    ASSERT_TRUE(startApp({QStringLiteral("DEEPGRAM_API_KEY=") + deepgramKey,
                          QStringLiteral("VOCALITH_DEEPGRAM_BASE_URL=ws://127.0.0.1:%1").arg(deepgram.port())}))
        << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);

    dictateThePhrase(*field);
    EXPECT_FALSE(appOutput().contains(deepgramKey));
    stopApp();
    deepgram.stop();
}

TEST_F(DictationEndToEndTest, SpokenEditReplacesTheSelection)
{
    const QString edited = QStringLiteral("Hello, World.");
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--edit-reply"), edited},
                             Desktop::x11->scratchDir()));
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->setText(QStringLiteral("keep hello world")));
    ASSERT_TRUE(field->select(5, 16));

    dictate();
    EXPECT_EQ(fieldText(*field, QStringLiteral("keep ") + edited), QStringLiteral("keep ") + edited)
        << appOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000));
}

TEST_F(DictationEndToEndTest, FailingServiceIsReportedAndTheNextDictationWorks)
{
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"), {QStringLiteral("--fail-status"), QStringLiteral("500")},
                             Desktop::x11->scratchDir()));
    const int port = openAI.port();
    ASSERT_TRUE(startApp()) << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
    ASSERT_TRUE(field);

    dictate();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& n : Desktop::notifications->received) {
                if (n.body.contains(QStringLiteral("500"))) {
                    return true;
                }
            }
            return false;
        },
        30000))
        << appOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return transcriptionLog().contains(QStringLiteral("\"failure\"")); }, 10000));
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000));
    EXPECT_EQ(field->text().value_or(QString()), QString());

    // The service recovers on the same address; the application needs nothing else.
    openAI.stop();
    ASSERT_TRUE(
        openAI.start(QStringLiteral("openai_fake.py"),
                     {QStringLiteral("--port"), QString::number(port), QStringLiteral("--recognize"), Desktop::grammar},
                     Desktop::x11->scratchDir()));
    // Let the error presentation finish before the next press.
    QThread::msleep(1500);
    dictate();
    EXPECT_EQ(fieldText(*field, phrase), phrase) << appOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000));
}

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

// ---- The fault matrix ----
//
// Each fault is injected into the real application under the private desktop, and each case
// must end the same way: the application still runs (or, after a signal, exited cleanly and
// starts again), no recording is left behind, the next dictation arrives in the field, and no
// key or token shows in the application's output, the transcription log or a notification.
// The speech service is tests/fakes/speech_raw_http.py: the fault on the first request, a
// healthy transcription ("hello world") after it.

namespace {

const QString healthyText = QStringLiteral("hello world");

class FaultMatrixTest;

struct Fault {
    const char* name;
    std::function<void(FaultMatrixTest&)> inject;  // starts what the case needs and injects the fault
    bool nextDictationWorks = true;
};

void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

class FaultMatrixTest : public DictationEndToEndTest, public ::testing::WithParamInterface<Fault> {
public:
    // What the table's cases reach.
    using DictationEndToEndTest::app;
    using DictationEndToEndTest::appOutput;
    using DictationEndToEndTest::Edges;
    using DictationEndToEndTest::openAI;
    using DictationEndToEndTest::openAIBaseURL;
    using DictationEndToEndTest::pushToTalk;
    using DictationEndToEndTest::recordingsLeft;
    using DictationEndToEndTest::state;
    using DictationEndToEndTest::stopApp;
    using DictationEndToEndTest::transcriptionLog;

    std::unique_ptr<TextFieldPeer> field;
    FakeService elsewhere;
    FakeService deepgram;
    bool started = false;
    static inline const QString deepgramKey = QStringLiteral("e2e-matrix-deepgram-key");

    void SetUp() override
    {
        DictationEndToEndTest::SetUp();
        // A case's name holds a "/": the log is named after the fault instead.
        appLog = scratch() + QStringLiteral("/vocalith-fault-") + QString::fromLatin1(GetParam().name) +
                 QStringLiteral(".log");
    }

    QString scratch() const { return Desktop::x11->scratchDir(); }
    QString scratchFolder(const QString& name) const
    {
        const QString folder = scratch() + QLatin1Char('/') + name;
        QDir().mkpath(folder);
        return folder;
    }

    // The speech service with `mode` for its first request, and the application, idle for a
    // moment shorter than the default so that a stuck server is given up on within the test.
    void startWith(const QString& mode, const QStringList& extraServer = {}, const QStringList& extraApp = {})
    {
        ASSERT_TRUE(openAI.start(QStringLiteral("speech_raw_http.py"),
                                 QStringList{QStringLiteral("--mode"), mode, QStringLiteral("--then"), healthyText} +
                                     extraServer,
                                 scratch()));
        startAppAndField(extraApp);
    }

    void startAppAndField(const QStringList& extraApp = {})
    {
        ASSERT_TRUE(startApp(QStringList{QStringLiteral("VOCALITH_NETWORK_IDLE_TIMEOUT=3")} + extraApp))
            << appOutput().toStdString();
        started = true;
        if (!field) {
            field = TextFieldPeer::start(TextFieldPeer::Toolkit::qt);
        }
        ASSERT_TRUE(field);
        ASSERT_TRUE(field->setText(QString()));
    }

    // Presses the key until a recording runs (a press during the last error's display is
    // ignored, as it is for a person), holds it for a short utterance, and lets go.
    void pressUntilRecording()
    {
        ASSERT_TRUE(app && app->isRunning()) << appOutput().toStdString();
        for (int attempt = 0; attempt < 10; ++attempt) {
            ASSERT_NO_FATAL_FAILURE(pushToTalk(Edges::key, true));
            if (waitUntil([&] { return !recordingsLeft().isEmpty(); }, 3000)) {
                return;
            }
            ASSERT_NO_FATAL_FAILURE(pushToTalk(Edges::key, false));
        }
        FAIL() << "no recording started: " << appOutput().toStdString();
    }

    void shortDictation()
    {
        ASSERT_NO_FATAL_FAILURE(pressUntilRecording());
        QThread::msleep(400);  // the utterance: longer than the shortest press that counts
        ASSERT_NO_FATAL_FAILURE(pushToTalk(Edges::key, false));
    }

    bool notified(const QString& text, int timeoutMs = 60000) const
    {
        return waitUntil(
            [&] {
                for (const auto& n : Desktop::notifications->received) {
                    if (n.body.contains(text)) {
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
    }

    // A dictation that fails on the server: the user is told, the log has the failure.
    void failingDictation(const QString& told)
    {
        if (HasFatalFailure()) {
            return;
        }
        ASSERT_NO_FATAL_FAILURE(shortDictation());
        EXPECT_TRUE(notified(told)) << appOutput().toStdString();
        EXPECT_TRUE(waitUntil([&] { return transcriptionLog().contains(QStringLiteral("\"failure\"")); }, 20000));
        EXPECT_EQ(field->text().value_or(QString()), QString());
    }

    QString seen() const
    {
        QStringList bodies;
        for (const auto& n : Desktop::notifications->received) {
            bodies << n.body;
        }
        return bodies.join(QStringLiteral(" | "));
    }

    // A signal while the key is held and the recording runs: the application ends cleanly,
    // the key comes up, and the application is started again.
    void signalMidDictation(int signalNumber)
    {
        startWith(QStringLiteral("healthy"));
        ASSERT_NO_FATAL_FAILURE(pressUntilRecording());
        app->signal(signalNumber);
        ASSERT_TRUE(app->waitForExit(20000)) << "vocalith did not end on signal " << signalNumber;
        ASSERT_NO_FATAL_FAILURE(pushToTalk(Edges::key, false));
        if (signalNumber == SIGKILL) {
            EXPECT_FALSE(recordingsLeft().isEmpty()) << "a killed process leaves its recording";
        } else {
            EXPECT_EQ(app->exitCode(), 0);
            EXPECT_TRUE(recordingsLeft().isEmpty()) << recordingsLeft().join(u' ').toStdString();
            EXPECT_TRUE(Desktop::notifications->received.isEmpty())
                << "no notice of a cancel nobody made: " << seen().toStdString();
            EXPECT_FALSE(appOutput().contains(QStringLiteral("ancel"))) << appOutput().toStdString();
        }
        app.reset();
        // The next start sweeps what a killed one left and dictates, into a field opened after
        // it (its window takes the focus as it starts).
        field.reset();
        startAppAndField();
        EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000))
            << recordingsLeft().join(u' ').toStdString();
    }

    // Deepgram streaming with `fault` (the fake's arguments) for the dictation made here, which
    // fails and says `told`; a healthy service then takes the same port for the next one.
    void streamingFault(const QStringList& fault, const QString& told)
    {
        const QStringList healthy{QStringLiteral("--transcript"), healthyText, QStringLiteral("--finish")};
        ASSERT_TRUE(deepgram.start(QStringLiteral("deepgram_fake.py"), healthy + fault, scratch()));
        const int port = deepgram.port();
        QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                  QSettings::IniFormat)
            .setValue(QStringLiteral("Vocalith.TranscriptionProvider"), QStringLiteral("deepgram"));
        startAppAndField({QStringLiteral("DEEPGRAM_API_KEY=") + deepgramKey,
                          QStringLiteral("VOCALITH_DEEPGRAM_BASE_URL=ws://127.0.0.1:%1").arg(port)});
        if (!told.isEmpty()) {
            failingDictation(told);
        }
        deepgram.stop();
        ASSERT_TRUE(deepgram.start(QStringLiteral("deepgram_fake.py"),
                                   healthy + QStringList{QStringLiteral("--port"), QString::number(port)}, scratch()));
    }

    // A session file that must not be read: the application starts, leaves it as it is, says
    // why in its log, and dictates with the key it has.
    void sessionFile(const std::function<void(const QString& path)>& make, const QString& why)
    {
        const vocalith::FileSessionStore sessions;
        const QString path = sessions.filePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        startWith(QStringLiteral("healthy"));
        EXPECT_TRUE(waitUntil([&] { return appOutput().contains(why); }, 30000)) << appOutput().toStdString();
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &after), 0) << "the file is left in place";
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mode, before.st_mode);
        ::unlink(QFile::encodeName(path).constData());
    }
};

TEST_P(FaultMatrixTest, EndsCleanlyAndTheNextDictationWorks)
{
    const Fault& fault = GetParam();
    fault.inject(*this);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(started);
    ASSERT_TRUE(app && app->isRunning()) << "vocalith is gone: " << appOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 30000))
        << recordingsLeft().join(u' ').toStdString();
    const QString toldBeforeNext = seen();
    if (fault.nextDictationWorks) {
        ASSERT_TRUE(field->setText(QString()));
        ASSERT_NO_FATAL_FAILURE(shortDictation());
        EXPECT_EQ(fieldText(*field, healthyText), healthyText) << appOutput().toStdString();
        EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 20000));
    }
    ASSERT_TRUE(app->isRunning()) << appOutput().toStdString();

    QFile editLog(state + QStringLiteral("/Vocalith/edit-request.log"));
    const QString editRequests = editLog.open(QIODevice::ReadOnly) ? QString::fromUtf8(editLog.readAll()) : QString();
    for (const QString& secret : {apiKey, FaultMatrixTest::deepgramKey}) {
        EXPECT_FALSE(appOutput().contains(secret)) << "a key in the application's output";
        EXPECT_FALSE(transcriptionLog().contains(secret)) << "a key in the transcription log";
        EXPECT_FALSE(editRequests.contains(secret)) << "a key in the edit request log";
        EXPECT_FALSE(seen().contains(secret)) << "a key in a notification";
    }
    // For the record of what the user saw.
    std::printf("FAULT %s | told: %s\n", fault.name, qPrintable(toldBeforeNext.left(300)));
}

const QString bodyOf5MB = QStringLiteral(":5000000");

// The speech service answers the first request with `mode`; the user is told `told`.
std::function<void(FaultMatrixTest&)> serverFault(const QString& mode, const QString& told)
{
    return [mode, told](FaultMatrixTest& t) {
        t.startWith(mode);
        t.failingDictation(told);
    };
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultMatrixTest,
    ::testing::Values(
        Fault{"Http401With5MBBody", serverFault(QStringLiteral("error:401") + bodyOf5MB, QStringLiteral("401"))},
        Fault{"Http429With5MBBody", serverFault(QStringLiteral("error:429") + bodyOf5MB, QStringLiteral("429"))},
        Fault{"Http500With5MBBody", serverFault(QStringLiteral("error:500") + bodyOf5MB, QStringLiteral("500"))},
        Fault{"Http503With5MBBody", serverFault(QStringLiteral("error:503") + bodyOf5MB, QStringLiteral("503"))},
        // No body to quote: the notice gives the status alone.
        Fault{"Http500WithoutABody",
              serverFault(QStringLiteral("status:500"),
                          QStringLiteral("OpenAI transcription failed (500). The recording is kept"))},
        Fault{"ServerThatHangs", serverFault(QStringLiteral("hang"), QStringLiteral("timed out"))},
        Fault{"ServerThatDripsAByteASecond", serverFault(QStringLiteral("drip"), QStringLiteral("timed out"))},
        Fault{"GarbageJSON", serverFault(QStringLiteral("error:200:64"), QString())},
        Fault{"AnswerThatIsNotHTTP",
              [](FaultMatrixTest& t) {
                  // Qt sends a request again once when its connection closes without an HTTP
                  // answer; the second attempt is answered. Either way the person is not left
                  // without word.
                  t.startWith(QStringLiteral("garbage"));
                  t.shortDictation();
                  EXPECT_TRUE(waitUntil(
                      [&] {
                          return !Desktop::notifications->received.isEmpty() ||
                                 t.field->text().value_or(QString()) == healthyText;
                      },
                      60000));
              }},
        Fault{"RedirectToAnotherOrigin",
              [](FaultMatrixTest& t) {
                  ASSERT_TRUE(t.elsewhere.start(QStringLiteral("speech_raw_http.py"),
                                                {QStringLiteral("--mode"), QStringLiteral("healthy"),
                                                 QStringLiteral("--then"), QStringLiteral("stolen")},
                                                t.scratchFolder(QStringLiteral("elsewhere"))));
                  t.startWith(
                      QStringLiteral("redirect:http://127.0.0.1:%1/v1/audio/transcriptions").arg(t.elsewhere.port()));
                  t.failingDictation(QStringLiteral("redirected"));
              }},
        Fault{"ConnectionRefused",
              [](FaultMatrixTest& t) {
                  // A port that was just free: nothing listens there until the fault has been seen.
                  int port = 0;
                  {
                      FakeService probe;
                      ASSERT_TRUE(probe.start(QStringLiteral("speech_raw_http.py"),
                                              {QStringLiteral("--mode"), QStringLiteral("close")},
                                              t.scratchFolder(QStringLiteral("probe"))));
                      port = probe.port();
                      probe.stop();
                  }
                  t.openAIBaseURL = QStringLiteral("http://127.0.0.1:%1").arg(port);
                  t.startAppAndField();
                  t.failingDictation(QStringLiteral("refused"));
                  ASSERT_TRUE(
                      t.openAI.start(QStringLiteral("speech_raw_http.py"),
                                     {QStringLiteral("--mode"), QStringLiteral("healthy"), QStringLiteral("--then"),
                                      healthyText, QStringLiteral("--port"), QString::number(port)},
                                     t.scratch()));
              }},
        Fault{"TLSWithABadCertificate",
              [](FaultMatrixTest& t) {
                  const QString cert = t.scratch() + QStringLiteral("/self-signed.pem");
                  const QString key = t.scratch() + QStringLiteral("/self-signed.key");
                  ASSERT_EQ(
                      ChildProcess::run(QStringLiteral("/usr/bin/openssl"),
                                        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-subj"),
                                         QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-days"), QStringLiteral("1"),
                                         QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert},
                                        60000),
                      0);
                  ASSERT_TRUE(
                      t.openAI.start(QStringLiteral("speech_raw_http.py"),
                                     {QStringLiteral("--mode"), QStringLiteral("healthy"), QStringLiteral("--then"),
                                      healthyText, QStringLiteral("--tls"), cert, key},
                                     t.scratch()));
                  t.openAIBaseURL = QStringLiteral("https://127.0.0.1:%1").arg(t.openAI.port());
                  t.startAppAndField();
                  t.failingDictation(QString());
              },
              false},
        Fault{"WebSocketRefused",
              [](FaultMatrixTest& t) {
                  t.streamingFault({QStringLiteral("--reject-status"), QStringLiteral("503")},
                                   QStringLiteral("empty transcript"));
              }},
        Fault{"WebSocketClosedMidStream",
              [](FaultMatrixTest& t) {
                  t.streamingFault({QStringLiteral("--close-after"), QStringLiteral("2")},
                                   QStringLiteral("empty transcript"));
              }},
        // A service that never answers CloseStream: the close grace bounds the wait, and what it
        // sent before is typed.
        Fault{"WebSocketNeverAnsweringTheClose",
              [](FaultMatrixTest& t) {
                  ASSERT_TRUE(t.deepgram.start(QStringLiteral("deepgram_fake.py"),
                                               {QStringLiteral("--transcript"), healthyText,
                                                QStringLiteral("--answer-delay"), QStringLiteral("30")},
                                               t.scratch()));
                  const int port = t.deepgram.port();
                  QSettings(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                            QSettings::IniFormat)
                      .setValue(QStringLiteral("Vocalith.TranscriptionProvider"), QStringLiteral("deepgram"));
                  t.startAppAndField({QStringLiteral("DEEPGRAM_API_KEY=") + FaultMatrixTest::deepgramKey,
                                      QStringLiteral("VOCALITH_DEEPGRAM_BASE_URL=ws://127.0.0.1:%1").arg(port)});
                  t.failingDictation(QStringLiteral("empty transcript"));
                  t.deepgram.stop();
                  ASSERT_TRUE(t.deepgram.start(QStringLiteral("deepgram_fake.py"),
                                               {QStringLiteral("--transcript"), healthyText, QStringLiteral("--finish"),
                                                QStringLiteral("--port"), QString::number(port)},
                                               t.scratch()));
              }},
        // The sound server vanishes while the key is held (as when it crashes), then comes back.
        Fault{"SoundServerKilledMidRecording",
              [](FaultMatrixTest& t) {
                  t.startWith(QStringLiteral("healthy"));
                  ASSERT_NO_FATAL_FAILURE(t.pressUntilRecording());
                  QThread::msleep(300);
                  Desktop::pulse->stop();
                  QThread::msleep(300);
                  ASSERT_NO_FATAL_FAILURE(t.pushToTalk(FaultMatrixTest::Edges::key, false));
                  // What was heard before the server went is sent and typed.
                  EXPECT_EQ(fieldText(*t.field, healthyText), healthyText) << t.appOutput().toStdString();
                  ASSERT_TRUE(Desktop::pulse->start()) << Desktop::pulse->errorText().toStdString();
              }},
        Fault{"SIGTERMMidDictation", [](FaultMatrixTest& t) { t.signalMidDictation(SIGTERM); }},
        Fault{"SIGHUPMidDictation", [](FaultMatrixTest& t) { t.signalMidDictation(SIGHUP); }},
        Fault{"SIGINTMidDictation", [](FaultMatrixTest& t) { t.signalMidDictation(SIGINT); }},
        Fault{"SIGKILLMidDictationThenRestart", [](FaultMatrixTest& t) { t.signalMidDictation(SIGKILL); }},
        Fault{"SIGTERMWhileTheUploadWaits",
              [](FaultMatrixTest& t) {
                  t.startWith(QStringLiteral("hang"));
                  t.shortDictation();
                  // The upload has reached the server, which keeps it waiting.
                  ASSERT_TRUE(waitUntil([&] { return t.openAI.errors().contains(QStringLiteral("POST ")); }, 30000));
                  t.app->signal(SIGTERM);
                  ASSERT_TRUE(t.app->waitForExit(20000)) << "vocalith did not end while the upload waited";
                  EXPECT_EQ(t.app->exitCode(), 0);
                  EXPECT_TRUE(t.recordingsLeft().isEmpty());
                  EXPECT_TRUE(Desktop::notifications->received.isEmpty()) << t.seen().toStdString();
                  EXPECT_FALSE(t.transcriptionLog().contains(QStringLiteral("\"failure\"")))
                      << "a request the exit cut short is no failure";
                  t.app.reset();
                  t.openAI.stop();
                  t.field.reset();
                  t.startWith(QStringLiteral("healthy"));
              }},
        Fault{"ForgedSignInCallback",
              [](FaultMatrixTest& t) {
                  t.startWith(QStringLiteral("healthy"));
                  QByteArray output;
                  EXPECT_EQ(ChildProcess::run(binaryDir() + QStringLiteral("/src/app/vocalith"),
                                              {QStringLiteral("vocalith://auth/callback?access_token=forged-access-"
                                                              "token&refresh_token=forged-refresh&state=guessed")},
                                              30000, &output),
                            1);
                  EXPECT_TRUE(output.contains("refused")) << output.toStdString();
                  EXPECT_FALSE(output.contains("forged-access-token"));
                  EXPECT_FALSE(t.appOutput().contains(QStringLiteral("forged-access-token")));
              }},
        Fault{"SessionFileCorrupt",
              [](FaultMatrixTest& t) {
                  t.sessionFile(
                      [](const QString& path) {
                          QFile file(path);
                          ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                          file.write("{\"accessToken\": \"at-corrupt-secret\", \"refre");
                          file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
                      },
                      QStringLiteral("Stored session could not be read"));
              }},
        Fault{"SessionFileSymlink",
              [](FaultMatrixTest& t) {
                  t.sessionFile(
                      [&t](const QString& path) {
                          ASSERT_TRUE(QFile::link(t.scratch() + QStringLiteral("/elsewhere.json"), path));
                      },
                      QStringLiteral("symbolic link"));
              }},
        Fault{"SessionFile0644",
              [](FaultMatrixTest& t) {
                  t.sessionFile(
                      [](const QString& path) {
                          vocalith::FileSessionStore sessions;
                          ASSERT_TRUE(
                              sessions
                                  .saveSession({QStringLiteral("at-0644-secret"), QStringLiteral("rt-0644-secret"),
                                                QDateTime::currentDateTimeUtc().addSecs(3600), QStringLiteral("user-1"),
                                                QStringLiteral("user@example.com")})
                                  .ok());
                          ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
                      },
                      QStringLiteral("mode 0644"));
              }},
        Fault{"SessionFileOfOneGigabyte",
              [](FaultMatrixTest& t) {
                  t.sessionFile(
                      [](const QString& path) {
                          QFile file(path);
                          ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                          file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
                          ASSERT_TRUE(file.resize(qint64(1) << 30));  // sparse
                      },
                      QStringLiteral("larger than 64 KiB"));
              }},
        Fault{"LogFolderThatCannotBeWritten",
              [](FaultMatrixTest& t) {
                  // Read-only even for root: a folder under /proc.
                  t.startWith(QStringLiteral("healthy"), {}, {QStringLiteral("XDG_STATE_HOME=/proc/vocalith-state")});
                  t.shortDictation();
                  EXPECT_EQ(fieldText(*t.field, healthyText), healthyText) << t.appOutput().toStdString();
                  EXPECT_TRUE(waitUntil(
                      [&] { return t.appOutput().contains(QStringLiteral("Failed to persist transcription log")); },
                      20000));
              }},
        // The answer carries a terminal's command (set the window title) and a bidirectional
        // override: typed without them, and `vocalith history` prints it without them too.
        Fault{"AnswerWithTerminalEscapes",
              [](FaultMatrixTest& t) {
                  const QString answer = QStringLiteral("\x1b]0;pwned\x07hello \u202Eworld\u202C");
                  const QString clean = QStringLiteral("]0;pwnedhello world");
                  ASSERT_TRUE(t.openAI.start(
                      QStringLiteral("speech_raw_http.py"),
                      {QStringLiteral("--mode"), QStringLiteral("healthy"), QStringLiteral("--then"), answer},
                      t.scratch()));
                  const int port = t.openAI.port();
                  t.startAppAndField();
                  ASSERT_NO_FATAL_FAILURE(t.shortDictation());
                  EXPECT_EQ(fieldText(*t.field, clean), clean) << t.appOutput().toStdString();
                  ASSERT_TRUE(waitUntil([&] { return t.transcriptionLog().contains(QChar(0x202E)); }, 20000))
                      << "the log keeps the text as it came";
                  QByteArray printed;
                  EXPECT_EQ(ChildProcess::run(binaryDir() + QStringLiteral("/src/app/vocalith"),
                                              {QStringLiteral("history"), QStringLiteral("1")}, 30000, &printed),
                            0);
                  EXPECT_TRUE(printed.endsWith("  " + clean.toUtf8() + '\n')) << printed.toStdString();
                  EXPECT_FALSE(printed.contains('\x1b') || printed.contains('\x07') ||
                               printed.contains("\xe2\x80\xae"));
                  std::printf("HISTORY %s", printed.constData());
                  t.openAI.stop();
                  ASSERT_TRUE(t.openAI.start(QStringLiteral("speech_raw_http.py"),
                                             {QStringLiteral("--mode"), QStringLiteral("healthy"),
                                              QStringLiteral("--then"), healthyText, QStringLiteral("--port"),
                                              QString::number(port)},
                                             t.scratch()));
              }},
        // Plain http to an address this computer's names do not cover (a spelling of 127.0.0.1 that
        // is not its plain one: the server here would get whatever left): refused with the reason,
        // nothing sent. The same server by its loopback name then serves.
        Fault{"PlainHttpToAnotherHost",
              [](FaultMatrixTest& t) {
                  // A log of its own: the server's request log is appended to.
                  const QString folder = t.scratchFolder(QStringLiteral("plain-http"));
                  QFile::remove(folder + QStringLiteral("/speech_raw_http.out.err"));
                  ASSERT_TRUE(t.openAI.start(
                      QStringLiteral("speech_raw_http.py"),
                      {QStringLiteral("--mode"), QStringLiteral("healthy"), QStringLiteral("--then"), healthyText},
                      folder));
                  t.openAIBaseURL = QStringLiteral("http://[::ffff:127.0.0.1]:%1").arg(t.openAI.port());
                  t.startAppAndField();
                  t.failingDictation(QStringLiteral("is plain http:// to a host other than this computer"));
                  EXPECT_FALSE(t.openAI.errors().contains(QStringLiteral("POST "))) << "a request left";
                  t.stopApp();
                  t.openAIBaseURL.clear();
                  // A field opened after the start: the window takes the focus as it starts.
                  t.field.reset();
                  t.startAppAndField();
              }},
        // Written while Vocalith was closed: a plain http server elsewhere and a language that is
        // no code are not taken (the log says which); a recording kept more than a day ago goes at
        // start, a fresh one stays.
        Fault{"PreferencesAndRecordingsLeftWhileClosed",
              [](FaultMatrixTest& t) {
                  QSettings prefs(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Vocalith/Vocalith.conf"),
                                  QSettings::IniFormat);
                  prefs.setValue(QStringLiteral("Vocalith.OpenAIOrigin"),
                                 QStringLiteral("http://transcribe.example.com:8000"));
                  prefs.setValue(QStringLiteral("Vocalith.Language"), QStringLiteral("German!"));
                  prefs.sync();
                  const QString kept = t.state + QStringLiteral("/Vocalith/failed-recordings");
                  QDir(kept).removeRecursively();
                  ASSERT_TRUE(QDir().mkpath(kept));
                  const QString old = kept + QStringLiteral("/recording-20261201-000000-000.m4a");
                  const QString fresh = kept + QStringLiteral("/recording-20261217-000000-000.m4a");
                  for (const QString& path : {old, fresh}) {
                      QFile file(path);
                      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                      file.write("kept");
                  }
                  QFile aged(old);
                  ASSERT_TRUE(aged.open(QIODevice::ReadWrite));
                  ASSERT_TRUE(aged.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-25 * 3600),
                                               QFileDevice::FileModificationTime));
                  aged.close();
                  t.startWith(QStringLiteral("healthy"));
                  for (const char* name : {"openai-origin", "language"}) {
                      EXPECT_TRUE(waitUntil(
                          [&] {
                              return t.appOutput().contains(QStringLiteral("The preferences file's %1 does not pass")
                                                                .arg(QLatin1String(name)));
                          },
                          20000))
                          << name << t.appOutput().toStdString();
                  }
                  EXPECT_FALSE(QFile::exists(old));
                  EXPECT_TRUE(QFile::exists(fresh));
                  prefs.remove(QStringLiteral("Vocalith.OpenAIOrigin"));
                  prefs.remove(QStringLiteral("Vocalith.Language"));
                  QDir(kept).removeRecursively();
              }},
        Fault{"AThousandPushToTalkEdgesInASecond",
              [](FaultMatrixTest& t) {
                  t.startWith(QStringLiteral("healthy"));
                  QStringList edges;
                  for (int i = 0; i < 500; ++i) {
                      edges << QStringLiteral("keydown") << QStringLiteral("Control_R") << QStringLiteral("keyup")
                            << QStringLiteral("Control_R");
                  }
                  ASSERT_EQ(xdotool(edges), 0);
              }}),
    [](const ::testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

}  // namespace
