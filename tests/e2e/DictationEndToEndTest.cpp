// The whole application under a private X display, session bus, accessibility bus and
// PulseAudio virtual microphone, against the local fake services: the push-to-talk key is
// pressed with XTest around speech played into the microphone, and the text must arrive in a
// text field of another process. Here the dictation itself, by each provider and each way the
// key reaches the application; the account and preferences tests and the fault matrix, in the
// same binary, are in AccountAndPreferencesEndToEndTest.cpp and FaultMatrixEndToEndTest.cpp.

#include "DictationEndToEndFixture.h"
#include "EndToEndSupport.h"
#include "FakeService.h"
#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"

#include <QFile>
#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vocalith::test;

namespace {

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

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

}  // namespace
