/*
 * Checks decodeAudioFileToPCM16kMono from both sides: real audio must come back as 16-bit samples
 * of the expected length and loudness, and unusable input must come back as an error. Inputs are
 * made on the spot in a temporary folder, so the ffmpeg command has to be installed.
 */
#include "audio/AudioFileDecoder.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace vocalith;

// A 1 s, 440 Hz tone written by the ffmpeg tool in two containers comes back as 16 kHz mono:
// about 32000 bytes, and loud.
TEST(AudioFileDecoder, DecodesFilesTo16kMonoPCM)
{
    QTemporaryDir dir;
    for (const char* name : {"tone.m4a", "tone.wav"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        // The source is 44100 Hz stereo, so decoding has to both resample and mix down. ffmpeg
        // picks the container from the file extension.
        ASSERT_EQ(
            QProcess::execute(QStringLiteral("ffmpeg"),
                              {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                               QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                               QStringLiteral("sine=frequency=440:duration=1:sample_rate=44100"), QStringLiteral("-ac"),
                               QStringLiteral("2"), path}),
            0);
        const Result<QByteArray> pcm = decodeAudioFileToPCM16kMono(path);
        ASSERT_TRUE(pcm.ok()) << pcm.error().description.toStdString();
        // One second is 16000 samples of 2 bytes; the tolerance allows 2048 samples either way.
        EXPECT_NEAR(pcm.value().size(), 32000, 2 * 2048);
        const auto* samples = reinterpret_cast<const qint16*>(pcm.value().constData());
        int peak = 0;
        for (qsizetype i = 0; i < pcm.value().size() / 2; ++i) {
            peak = std::max(peak, std::abs(int(samples[i])));
        }
        EXPECT_GT(peak, 1000);
    }
}

TEST(AudioFileDecoder, RefusesWhatIsNotAudio)
{
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.m4a"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("this is not audio at all");
    // Closing flushes the text to disk before the decoder opens the file.
    file.close();
    for (const QString& path : {text, dir.filePath(QStringLiteral("missing.wav"))}) {
        const Result<QByteArray> pcm = decodeAudioFileToPCM16kMono(path);
        ASSERT_FALSE(pcm.ok());
        EXPECT_TRUE(pcm.error().description.startsWith(QStringLiteral("Could not decode the audio file")));
    }
}
