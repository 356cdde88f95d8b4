// The fault matrix of the dictation end-to-end tests (their desktop session and fixture are in
// DictationEndToEndFixture.h).
//
// Each fault is injected into the real application under the private desktop, and each case
// must end the same way: the application still runs (or, after a signal, exited cleanly and
// starts again), no recording is left behind, the next dictation arrives in the field, and no
// key or token shows in the application's output, the transcription log or a notification.
// The speech service is tests/fakes/speech_raw_http.py: the fault on the first request, a
// healthy transcription ("hello world") after it.

#include "DictationEndToEndFixture.h"
#include "EndToEndSupport.h"
#include "FakeService.h"
#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "account/FileSessionStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

using namespace vocalith::test;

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
