#pragma once

// What the dictation end-to-end tests share: the desktop session of the whole binary (a private
// X display or a headless sway, the session and accessibility buses, the PulseAudio virtual
// microphone and a notification service), the application's window as the accessibility bus
// shows it, and the fixture that starts the application against the local fake services and
// holds the push-to-talk key around speech played into the microphone.

#include "EndToEndSupport.h"
#include "FakeNotificationService.h"
#include "FakeService.h"
#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

namespace vocalith::test {

inline const QString phrase = QStringLiteral("the quick brown fox jumps over the lazy dog");
inline const QString apiKey = QStringLiteral("e2e-openai-key");

inline QString sourceDir()
{
    return qEnvironmentVariable("VOCALITH_SOURCE_DIR");
}

inline QString binaryDir()
{
    return qEnvironmentVariable("VOCALITH_BINARY_DIR");
}

inline int xdotool(const QStringList& arguments, QByteArray* output = nullptr)
{
    return ChildProcess::run(QStringLiteral("/usr/bin/xdotool"), arguments, 20000, output);
}

// With VOCALITH_E2E_SESSION=sway the session is a headless sway with XWayland instead of Xvfb,
// whose own key binding runs `vocalith press` and `vocalith release` for F9.
inline bool onSway()
{
    return qEnvironmentVariable("VOCALITH_E2E_SESSION") == QLatin1String("sway");
}

// One desktop session for the whole binary (Qt keeps its bus connection for the process);
// DictationEndToEndTest.cpp registers it.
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

}  // namespace vocalith::test
