/*
 * Exercises the recorder and the streaming capture against a private PulseAudio server, from start
 * through level readings to the file that stop() hands over. One parameterised suite holds both
 * kinds to the same contract; two further suites check the recorder's AAC output and the choice of
 * microphone. The suites share static fixture state, and many checks count the files in the
 * scratch runtime folder, so a recording left there would disturb the next test. Tests that change
 * the environment put it back before their first assertion.
 */
#include "audio/AudioCaptureService.h"
#include "AudioTestSupport.h"
#include "PulseAudioEnvironment.h"
#include "audio/AudioCaptureError.h"
#include "audio/PulseAudioInput.h"
#include "audio/StreamingAudioCaptureService.h"
#include "core/DictationError.h"
#include "desktop/pulse/MicrophoneList.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include <sys/stat.h>

using namespace vocalith;
using namespace vocalith::test;

namespace {

// One private sound server for the suite; a test that kills it gets a fresh one back.
class PulseSuite : public ::testing::Test {
protected:
    // Called once for each derived suite, so each gets a new home, server object and speech file
    // in the same statics.
    static void SetUpTestSuite()
    {
        s_home = std::make_unique<ScratchHome>();
        s_pulse = std::make_unique<PulseAudioEnvironment>();
        s_speech = s_home->path() + QStringLiteral("/speech.wav");
        ASSERT_TRUE(PulseAudioEnvironment::synthesizeSpeech(
            QStringLiteral("The quick brown fox jumps over the lazy dog"), s_speech));
    }
    static void TearDownTestSuite()
    {
        s_pulse.reset();
        s_home.reset();
    }
    void SetUp() override
    {
        // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs without a
        // server.
        if (!s_pulse->isRunning()) {
            ASSERT_TRUE(s_pulse->start()) << s_pulse->errorText().toStdString();
        }
    }
    void TearDown() override
    {
        // stop() leaves its file to the caller, and several tests do not delete theirs. Without
        // this sweep, the checks for exactly one file or none would count leftovers.
        for (const QString& name : s_home->runtimeFiles()) {
            QFile::remove(s_home->runtimeDir() + QLatin1Char('/') + name);
        }
    }

    // Static because the suite-level hooks, the static helpers and the captureless lambdas below
    // use them without a test object.
    static inline std::unique_ptr<ScratchHome> s_home;
    static inline std::unique_ptr<PulseAudioEnvironment> s_pulse;
    static inline QString s_speech;
};

// Waits long enough for some blocks to arrive; nothing is asserted about the time itself.
void letAudioFlow(int milliseconds = 400)
{
    QThread::msleep(static_cast<unsigned long>(milliseconds));
}

// Holds a factory rather than a service, so that each test starts with an idle capture of its own.
// `name` also ends the test's name, where gtest accepts only letters, digits and underscores.
struct CaptureKind {
    const char* name;
    std::function<std::unique_ptr<AudioCapturing>()> make;
    QString namePattern;
};

// The anchors make the pattern cover the whole file name: an uppercase UUID of 8, three times 4,
// and 12 hex digits, as in vocalith-01234567-89AB-CDEF-0123-456789ABCDEF.m4a.
const CaptureKind recorderKind{"recorder", [] { return std::make_unique<AudioCaptureService>(); },
                               QStringLiteral("^vocalith-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.m4a$")};
const CaptureKind streamingKind{"streaming", [] { return std::make_unique<StreamingAudioCaptureService>(); },
                                QStringLiteral("^vocalith-stream-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav$")};

// A finished recording of either kind holds sound a decoder reads back.
void expectPlayable(const QString& path)
{
    EXPECT_FALSE(decodeWithFFmpeg(path, 16000).empty()) << path.toStdString();
}

class CaptureBehaviour : public PulseSuite, public ::testing::WithParamInterface<CaptureKind> {};

TEST_P(CaptureBehaviour, StartTwiceKeepsTheFirstRecordingAndStopWhileIdleChangesNothing)
{
    auto capture = GetParam().make();
    EXPECT_FALSE(capture->currentNormalizedInputLevel().has_value());
    Result<QString> idleStop = capture->stop();
    ASSERT_FALSE(idleStop.ok());
    EXPECT_TRUE(idleStop.error().is(AudioCaptureError::notRecording));
    EXPECT_EQ(idleStop.error().description, QStringLiteral("Audio recording is not active."));

    ASSERT_TRUE(capture->start().ok());
    // Having a level at all is what tells a running capture from an idle one, and it must be there
    // as soon as start() returns.
    ASSERT_TRUE(capture->currentNormalizedInputLevel().has_value());
    Result<void> again = capture->start();
    ASSERT_FALSE(again.ok());
    EXPECT_TRUE(again.error().is(AudioCaptureError::alreadyRecording));
    EXPECT_EQ(again.error().description, QStringLiteral("Audio recording is already in progress."));
    // The refused second start must not leave a file of its own beside the first recording's.
    EXPECT_EQ(s_home->runtimeFiles().size(), 1);
    letAudioFlow();
    // No level is ever -1, so a missing value fails here instead of passing for silence.
    EXPECT_EQ(capture->currentNormalizedInputLevel().value_or(-1), 0.0f);  // nothing plays

    Result<QString> first = capture->stop();
    ASSERT_TRUE(first.ok()) << first.error().description.toStdString();
    EXPECT_FALSE(capture->currentNormalizedInputLevel().has_value());
    const QFileInfo info(first.value());
    EXPECT_EQ(info.absolutePath(), s_home->runtimeDir());
    EXPECT_TRUE(QRegularExpression(GetParam().namePattern).match(info.fileName()).hasMatch())
        << info.fileName().toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(first.value()).constData(), &status), 0);
    // The mask drops the file type and keeps the permission and special bits: only the owner may
    // read or write a recording.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    expectPlayable(first.value());
    EXPECT_TRUE(capture->stop().error().is(AudioCaptureError::notRecording));

    // Stopped without a pause, so a recording with hardly any sound must still succeed, under a
    // new name.
    ASSERT_TRUE(capture->start().ok());
    Result<QString> second = capture->stop();
    ASSERT_TRUE(second.ok());
    EXPECT_NE(second.value(), first.value());
    EXPECT_TRUE(QFileInfo::exists(first.value()));  // the service never deletes what it handed over
}

TEST_P(CaptureBehaviour, WithoutASoundServerStartFailsAndLeavesNothing)
{
    // The address is swapped only around make() and start(). A failing ASSERT returns from the
    // test at once, so restoring it any later could leave the following tests without a server.
    const QByteArray server = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", (QStringLiteral("unix:") + s_home->path() + QStringLiteral("/no-server")).toUtf8());
    auto capture = GetParam().make();
    Result<void> started = capture->start();
    qputenv("PULSE_SERVER", server);

    ASSERT_FALSE(started.ok());
    EXPECT_TRUE(started.error().is(AudioCaptureError::failedToStart));
    EXPECT_EQ(started.error().description, QStringLiteral("Failed to start audio recording."));
    EXPECT_EQ(asDictationError(started.error()).description,
              QStringLiteral("Audio error: Failed to start audio recording."));
    // `description` is the fixed sentence for the user; the technical cause is kept apart in
    // `message`.
    EXPECT_TRUE(started.error().message.contains(QLatin1String("PulseAudio"))) << started.error().message.toStdString();
    EXPECT_TRUE(s_home->runtimeFiles().isEmpty()) << s_home->runtimeFiles().join(u' ').toStdString();
    EXPECT_FALSE(capture->currentNormalizedInputLevel().has_value());
    EXPECT_TRUE(capture->stop().error().is(AudioCaptureError::notRecording));

    ASSERT_TRUE(capture->start().ok());  // the failure left the service usable
    EXPECT_TRUE(capture->stop().ok());
}

TEST_P(CaptureBehaviour, AFolderThatCannotBeWrittenFailsStartWithTheReason)
{
    // Root may write into any folder, so use a path whose parent is a plain file.
    const QString blocker = s_home->path() + QStringLiteral("/not-a-folder");
    // Opening for writing creates the file, and the temporary QFile closes it again at the end of
    // the statement. A path below a plain file fails with ENOTDIR, whose text is checked below.
    QFile(blocker).open(QIODevice::WriteOnly);
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", blocker.toUtf8());
    auto capture = GetParam().make();
    Result<void> started = capture->start();
    qputenv("XDG_RUNTIME_DIR", runtimeDir);

    ASSERT_FALSE(started.ok());
    // A folder problem is reported as a file error naming the path, not as failedToStart, which
    // stands for the sound server case above.
    EXPECT_TRUE(started.error().is(GenericError::file));
    EXPECT_TRUE(started.error().description.contains(blocker)) << started.error().description.toStdString();
    EXPECT_TRUE(started.error().description.contains(QLatin1String("Not a directory")));
    EXPECT_FALSE(capture->currentNormalizedInputLevel().has_value());
    EXPECT_TRUE(capture->stop().error().is(AudioCaptureError::notRecording));
    EXPECT_TRUE(s_home->runtimeFiles().isEmpty());
}

// Either result of stop() is accepted after a fault. If it returns a file, that file must decode;
// if it fails, no file may remain. Both ways the capture must end up idle.
TEST_P(CaptureBehaviour, LosingTheMicrophoneOrTheServerMidRecordingNeverHangsOrLeavesJunk)
{
    // An ASSERT inside these lambdas returns only from the lambda: a failed removal is recorded,
    // but the round goes on.
    const std::pair<const char*, std::function<void()>> faults[] = {
        {"microphone unplugged",
         [] { ASSERT_TRUE(s_pulse->removeMicrophone()) << s_pulse->errorText().toStdString(); }},
        {"server gone", [] { s_pulse->stop(); }},
    };
    // The live capture's WAV file is waited for until it holds half a second of audio, rather
    // than for a time a loaded or instrumented machine can miss; the recorder's file fills in
    // large blocks, so it gets the usual pause.
    auto letAudioArrive = [] {
        // Wrapped in a string_view because comparing two `const char*` would compare addresses,
        // not text.
        if (std::string_view(GetParam().name) != "streaming") {
            letAudioFlow();
            return;
        }
        const QDeadlineTimer deadline(20000);
        // Only the running capture has a file here, so the first one is its own. No file yet
        // counts as zero bytes and keeps the wait going.
        auto size = [] {
            const QStringList files = s_home->runtimeFiles();
            return files.isEmpty() ? 0 : QFileInfo(s_home->runtimeDir() + QLatin1Char('/') + files.first()).size();
        };
        while (size() < 16000 && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
    };
    for (const auto& [fault, inflict] : faults) {
        SCOPED_TRACE(fault);
        if (!s_pulse->isRunning()) {
            ASSERT_TRUE(s_pulse->start()) << s_pulse->errorText().toStdString();
        }
        auto capture = GetParam().make();
        ASSERT_TRUE(capture->start().ok());
        letAudioArrive();
        inflict();
        letAudioFlow();
        // Losing the source does not end the recording by itself: a level must still be reported
        // until stop() is called.
        const std::optional<float> level = capture->currentNormalizedInputLevel();
        ASSERT_TRUE(level.has_value());
        EXPECT_GE(*level, 0.0f);
        Result<QString> stopped = capture->stop();
        if (stopped.ok()) {
            expectPlayable(stopped.value());
            QFile::remove(stopped.value());
        }
        EXPECT_TRUE(s_home->runtimeFiles().isEmpty());
        EXPECT_FALSE(capture->currentNormalizedInputLevel().has_value());
        s_pulse->stop();  // the next case, and test, get a server with a microphone again
    }
}

TEST_P(CaptureBehaviour, LevelReadsRacingStartAndStopGiveALevelOrNothing)
{
    auto capture = GetParam().make();
    std::atomic<bool> done{false};
    std::atomic<int> outOfRange{0};
    // Reads the level without pause from a second thread while this one starts and stops the
    // capture, so reads fall before, during and after each recording.
    std::thread meter([&] {
        while (!done) {
            const std::optional<float> level = capture->currentNormalizedInputLevel();
            // Written as a negated range so that NaN is counted too: both comparisons are false
            // for it, whereas `*level < 0 || *level > 1` would let it through.
            if (level && !(*level >= 0.0f && *level <= 1.0f)) {
                ++outOfRange;
            }
        }
    });
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(capture->start().ok());
        letAudioFlow(150);
        Result<QString> stopped = capture->stop();
        ASSERT_TRUE(stopped.ok());
        QFile::remove(stopped.value());
    }
    // Must come before join(), which would otherwise wait forever on the loop above.
    done = true;
    meter.join();
    EXPECT_EQ(outOfRange, 0);
}

TEST_P(CaptureBehaviour, ReleasingARunningCaptureDeletesItsFile)
{
    auto capture = GetParam().make();
    ASSERT_TRUE(capture->start().ok());
    letAudioFlow(150);
    EXPECT_EQ(s_home->runtimeFiles().size(), 1);
    // No stop() means nobody was given the path, so the destructor has to remove the file; one
    // returned by stop() stays.
    capture.reset();
    EXPECT_TRUE(s_home->runtimeFiles().isEmpty());
}

// The generator puts the kind's name in place of an index, giving names such as
// BothCaptures/CaptureBehaviour.ReleasingARunningCaptureDeletesItsFile/recorder.
INSTANTIATE_TEST_SUITE_P(BothCaptures, CaptureBehaviour, ::testing::Values(recorderKind, streamingKind),
                         [](const auto& info) { return std::string(info.param.name); });

class Recorder : public PulseSuite {};

TEST_F(Recorder, RecordsSpeechIntoAnAacFileThatDecodesToWhatWasPlayed)
{
    AudioCaptureService capture;
    ASSERT_TRUE(capture.start().ok());
    const float highestLevel = playWhileMetering(*s_pulse, s_speech, capture);
    // The extra time keeps the end of the speech from being cut off, and makes the recording
    // longer than its source, as checked below.
    letAudioFlow(300);
    Result<QString> stopped = capture.stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error().description.toStdString();

    EXPECT_EQ(probeWithFFprobe(stopped.value()), QStringLiteral("aac,LC,44100,1,mov,mp4,m4a,3gp,3g2,mj2,M4A"));
    const std::vector<float> decoded = decodeWithFFmpeg(stopped.value(), 44100);
    const std::vector<float> source = decodeWithFFmpeg(s_speech, 44100);
    ASSERT_FALSE(source.empty());
    // One AAC-LC frame holds 1024 samples, about 23 ms at 44100 Hz, so the decoded length may
    // differ from the captured one by a frame at most.
    EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(capture.lastRecordingFrames()), 1024);
    EXPECT_GT(decoded.size(), source.size());
    // All of the speech came through, at its level: no block lost, doubled or scaled.
    EXPECT_NEAR(energyOf(decoded, 44100) / energyOf(source, 44100), 1.0, 0.15);
    // The tolerance is relative to the source: a peak of 0.6 allows 0.51 to 0.69.
    EXPECT_NEAR(peakOf(decoded), peakOf(source), 0.15 * peakOf(source));
    EXPECT_GT(highestLevel, 0.5f);
    EXPECT_LE(highestLevel, 1.0f);
}

TEST_F(Recorder, SilenceRecordsAsSilence)
{
    AudioCaptureService capture;
    ASSERT_TRUE(capture.start().ok());
    letAudioFlow(600);
    EXPECT_EQ(capture.currentNormalizedInputLevel().value_or(-1), 0.0f);
    Result<QString> stopped = capture.stop();
    ASSERT_TRUE(stopped.ok());
    const std::vector<float> decoded = decodeWithFFmpeg(stopped.value(), 44100);
    EXPECT_NEAR(static_cast<double>(decoded.size()), static_cast<double>(capture.lastRecordingFrames()), 1024);
    // Without this, a recording with no frames at all could pass the length check.
    EXPECT_GT(capture.lastRecordingFrames(), 0);
    // Not compared with exactly zero, because AAC is lossy and may decode silence to tiny values.
    EXPECT_LT(peakOf(decoded), 1e-4);
}

class MicrophoneChoice : public PulseSuite {
protected:
    void TearDown() override
    {
        // The preferred source belongs to the process, not to one capture, so it would otherwise
        // carry over into later tests.
        PulseAudioInput::setPreferredSource(QString());
        PulseSuite::TearDown();
    }

    // A second microphone that hears a steady tone; the module's index, empty on failure.
    static QString plugInDeskMicrophone()
    {
        QString index;
        // pactl prints the new module's index, which is needed to unload it again. The inner
        // quotes keep the two-word description together when the module's arguments are parsed.
        const bool loaded =
            s_pulse->pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                            QStringLiteral("source_name=vocalith_desk"), QStringLiteral("frequency=440"),
                            QStringLiteral("source_properties='device.description=\"Desk microphone\"'")},
                           &index);
        EXPECT_TRUE(loaded) << s_pulse->errorText().toStdString();
        return loaded ? index.trimmed() : QString();
    }

    // Half a second or more of what the live capture hears, as energy per second.
    static double recordedEnergy()
    {
        // Each call makes a new capture, so a microphone chosen, unplugged or plugged in since the
        // last call takes effect. The live capture is used because its growing file shows how much
        // sound has arrived.
        StreamingAudioCaptureService capture;
        // EXPECT rather than ASSERT, since gtest's fatal assertions cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(capture.start().ok());
        const QDeadlineTimer deadline(20000);
        const auto size = [] {
            const QStringList files = s_home->runtimeFiles();
            return files.isEmpty() ? 0 : QFileInfo(s_home->runtimeDir() + QLatin1Char('/') + files.first()).size();
        };
        while (size() < 16000 && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
        Result<QString> stopped = capture.stop();
        EXPECT_TRUE(stopped.ok());
        if (!stopped.ok()) {
            // Energy is never negative, so -1 fails both the "above 0.01" and the "equal to 0"
            // checks of the caller.
            return -1;
        }
        const std::vector<float> samples = decodeWithFFmpeg(stopped.value(), 16000);
        // Removed at once, so that the next call's size() does not measure this file instead of
        // its own.
        QFile::remove(stopped.value());
        // At 16000 samples a second, 8000 samples are half a second.
        EXPECT_GE(samples.size(), 8000u);
        return energyOf(samples, 16000);
    }
};

// The sources are listed by description with the default marked and no output monitor; the one
// chosen is recorded; unplugged, the default takes its place without the choice being lost, and
// plugged back in it is recorded again.
TEST_F(MicrophoneChoice, TheChosenMicrophoneIsRecordedAndSurvivesBeingUnplugged)
{
    QString desk = plugInDeskMicrophone();
    ASSERT_FALSE(desk.isEmpty());

    QStringList listed;
    for (const MicrophoneSource& source : listMicrophones()) {
        listed << QStringLiteral("%1|%2|%3").arg(source.name, source.description, source.isDefault ? "default" : "");
    }
    // Sorting makes the check independent of the order the server lists its sources in;
    // vocalith_desk comes before vocalith_mic.
    listed.sort();
    // Exactly two entries also shows that no output monitor was listed as a microphone.
    ASSERT_EQ(listed.size(), 2) << listed.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(listed.at(0), QStringLiteral("vocalith_desk|Desk microphone|"));
    EXPECT_TRUE(listed.at(1).startsWith(QStringLiteral("vocalith_mic|"))) << listed.at(1).toStdString();
    EXPECT_TRUE(listed.at(1).endsWith(QStringLiteral("|default"))) << listed.at(1).toStdString();

    PulseAudioInput::setPreferredSource(QStringLiteral("vocalith_desk"));
    EXPECT_GT(recordedEnergy(), 0.01) << "the tone of the chosen microphone";

    ASSERT_TRUE(s_pulse->pactl({QStringLiteral("unload-module"), desk}));
    // Exactly zero tells the silent default from the desk microphone, whose tone gave more than
    // 0.01 above.
    EXPECT_EQ(recordedEnergy(), 0.0) << "the default microphone's silence";
    // Falling back to the default must not overwrite the stored choice; the last part of the test
    // relies on it.
    EXPECT_EQ(PulseAudioInput::preferredSource(), QStringLiteral("vocalith_desk"));

    // Loading the module again yields a new index, so `desk` is replaced for the final unload. The
    // preference is not set again: the source is found by its remembered name.
    desk = plugInDeskMicrophone();
    ASSERT_FALSE(desk.isEmpty());
    EXPECT_GT(recordedEnergy(), 0.01) << "the chosen microphone, back";
    s_pulse->pactl({QStringLiteral("unload-module"), desk});
}

}  // namespace
