/*
 * Records from a PulseAudio environment started for each test and checks that the chunks streamed
 * during capture and the WAV file returned by stop hold the same 16 kHz mono 16-bit audio. The
 * first test plays synthesized speech and compares the result with it; the second captures silence
 * and swaps streams midway. Both run once per device rate. stop() has to come before the final
 * reads, since it finishes the stream and hands over the file.
 */
#include "audio/StreamingAudioCaptureService.h"
#include "AudioTestSupport.h"
#include "PulseAudioEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace vocalith;
using namespace vocalith::test;

namespace {

// The stream is taken by value so that the coroutine frame owns its pointer; a reference to the
// caller's temporary would dangle after the first suspension.
QCoro::Task<QList<QByteArray>> readUntilEnd(AsyncStream<QByteArray>::Pointer stream)
{
    QList<QByteArray> chunks;
    while (std::optional<QByteArray> chunk = co_await stream->next()) {
        chunks.append(*chunk);
    }
    co_return chunks;
}

struct DeviceRate {
    int sampleRate;
    int microphoneChannels;
    int firstChunkFrames;  // the converter's filter delay makes the first one shorter
    int chunkFrames;       // 4096 frames at that rate, then one more now and then
};

class StreamingCapture : public ::testing::TestWithParam<DeviceRate> {
protected:
    void SetUp() override
    {
        m_pulse = std::make_unique<PulseAudioEnvironment>(
            PulseAudioEnvironment::Options{GetParam().sampleRate, GetParam().microphoneChannels});
        ASSERT_TRUE(m_pulse->start()) << m_pulse->errorText().toStdString();
    }

    // Declared before m_pulse, so it is built earlier and destroyed later.
    ScratchHome m_home;
    std::unique_ptr<PulseAudioEnvironment> m_pulse;
};

TEST_P(StreamingCapture, SpeechArrivesAsChunksOf16kHzPcmAndInTheWavFile)
{
    const QString speech = m_home.path() + QStringLiteral("/speech.wav");
    ASSERT_TRUE(PulseAudioEnvironment::synthesizeSpeech(QStringLiteral("Send the chunks while I speak"), speech));

    StreamingAudioCaptureService capture;
    ASSERT_TRUE(capture.start().ok());
    EXPECT_EQ(capture.currentNormalizedInputLevel().value_or(-1), 0.0f);  // before the first block
    QCoro::Task<QList<QByteArray>> reader = readUntilEnd(capture.pcmChunkStream());
    const float highestLevel = playWhileMetering(*m_pulse, speech, capture);
    QThread::msleep(300);
    Result<QString> stopped = capture.stop();
    ASSERT_TRUE(stopped.ok()) << stopped.error().description.toStdString();
    const QList<QByteArray> chunks = QCoro::waitFor(reader);  // ends because stop finished the stream

    // Three chunks are the fewest that reach the first, middle and last branch below.
    ASSERT_GE(chunks.size(), 3);
    QByteArray streamed;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        // Mono 16-bit audio has 2 bytes per frame: 2972 bytes are 1486 frames.
        const qsizetype frames = chunks[i].size() / 2;
        EXPECT_EQ(chunks[i].size() % 2, 0);
        if (i == 0) {
            EXPECT_EQ(frames, GetParam().firstChunkFrames);
        } else if (i + 1 < chunks.size()) {
            EXPECT_TRUE(frames == GetParam().chunkFrames || frames == GetParam().chunkFrames + 1)
                << i << ": " << frames;
        } else {
            EXPECT_LE(frames, GetParam().chunkFrames + 64);  // the rest of the last, shorter block
        }
        streamed += chunks[i];
    }

    const WavFile wav = readWavFile(stopped.value());
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.riff, "RIFF");
    EXPECT_EQ(wav.wave, "WAVE");
    EXPECT_EQ(wav.fmt, "fmt ");
    EXPECT_EQ(wav.formatTag, 1);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.sampleRate, 16000u);
    EXPECT_EQ(wav.byteRate, 32000u);
    EXPECT_EQ(wav.blockAlign, 2);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.dataTag, "data");
    EXPECT_EQ(wav.dataSize, static_cast<quint32>(wav.data.size()));
    // RIFF counts the bytes after its own first 8, so a 44-byte header adds 36 to the data.
    EXPECT_EQ(wav.riffSize, 36 + wav.dataSize);
    EXPECT_TRUE(wav.data == streamed) << "the file holds exactly the chunks that were streamed";

    const std::vector<float> source = decodeWithFFmpeg(speech, 16000);
    const std::vector<float> captured = samplesOfS16(wav.data);
    EXPECT_EQ(decodeWithFFmpeg(stopped.value(), 16000).size(), captured.size());
    EXPECT_GT(captured.size(), source.size());
    // The captured energy may differ from the source by 15 percent either way.
    EXPECT_NEAR(energyOf(captured, 16000) / energyOf(source, 16000), 1.0, 0.15);
    EXPECT_GT(highestLevel, 0.5f);
    EXPECT_LE(highestLevel, 1.0f);
    // After stop there is no level at all, unlike the 0 reported before the first block.
    EXPECT_FALSE(capture.currentNormalizedInputLevel().has_value());
}

// Polls without asserting anything about time; the test's own limit catches a stall.
template <typename Condition> void waitUntil(Condition condition)
{
    while (!condition()) {
        // Sleeping runs no Qt events, so the condition has to come true through work outside this
        // thread.
        QThread::msleep(10);
    }
}

// Takes what is queued without waiting and ends at the first empty answer, so the stream should
// already be finished.
QByteArray drain(const AsyncStream<QByteArray>::Pointer& stream)
{
    QByteArray bytes;
    while (std::optional<QByteArray> chunk = stream->tryNext()) {
        bytes += *chunk;
    }
    return bytes;
}

TEST_P(StreamingCapture, BlocksGoToTheFileAlwaysAndToTheLatestStreamOnly)
{
    StreamingAudioCaptureService capture;
    ASSERT_TRUE(capture.start().ok());
    EXPECT_EQ(capture.currentNormalizedInputLevel().value_or(-1), 0.0f);
    const QString file = m_home.runtimeDir() + QLatin1Char('/') + m_home.runtimeFiles().value(0);
    // 44 bytes is the header alone; more means that audio has been written.
    waitUntil([&] { return QFileInfo(file).size() > 44; });
    // Once a later block is in the file, the first one's delivery is over: it went to the file alone.
    const qint64 firstBlockWritten = QFileInfo(file).size();
    waitUntil([&] { return QFileInfo(file).size() > firstBlockWritten; });

    AsyncStream<QByteArray>::Pointer first = capture.pcmChunkStream();
    waitUntil([&] { return !first->isDrained(); });
    AsyncStream<QByteArray>::Pointer second = capture.pcmChunkStream();
    EXPECT_TRUE(first->isFinished()) << "a replaced stream ends instead of leaving its reader waiting";
    waitUntil([&] { return !second->isDrained(); });
    EXPECT_FALSE(second->isFinished());
    Result<QString> stopped = capture.stop();
    ASSERT_TRUE(stopped.ok());
    EXPECT_TRUE(second->isFinished());

    const QByteArray streamed = drain(first) + drain(second);
    const WavFile wav = readWavFile(stopped.value());
    EXPECT_GT(wav.data.size(), streamed.size());
    // The file begins with blocks captured before any stream was requested, so the streamed bytes
    // are only its tail.
    EXPECT_TRUE(wav.data.endsWith(streamed)) << "each chunk went to exactly one stream, in order";
    EXPECT_EQ(wav.data.count('\0'), wav.data.size()) << "silence comes through as exact zeros";
}

// 4096 frames become 4096 * 16000 / 44100 = 1486.08 at the first rate and 1365.33 at the second,
// hence the occasional extra frame. Both first chunks are 16 frames short of that: 1470 and 1349.
INSTANTIATE_TEST_SUITE_P(DeviceRates, StreamingCapture,
                         ::testing::Values(DeviceRate{44100, 1, 1470, 1486}, DeviceRate{48000, 2, 1349, 1365}),
                         [](const auto& info) { return std::to_string(info.param.sampleRate); });

}  // namespace
