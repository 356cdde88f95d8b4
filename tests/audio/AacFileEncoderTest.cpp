#include "audio/AacFileEncoder.h"
#include "audio/AudioFileDecoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace vocalith;

namespace {

// This process's children (the encoder's helper), from every thread's list.
std::vector<pid_t> children()
{
    std::vector<pid_t> pids;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        std::ifstream list(QStringLiteral("/proc/self/task/%1/children").arg(task).toStdString());
        for (pid_t pid = 0; list >> pid;) {
            pids.push_back(pid);
        }
    }
    return pids;
}

std::vector<float> tone(qint64 frames)
{
    std::vector<float> samples(static_cast<size_t>(frames));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.5f * std::sin(2.0 * M_PI * 440.0 * double(i) / AacFileEncoder::sampleRate);
    }
    return samples;
}

int createFile(const QString& path)
{
    return ::open(path.toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

template <typename Predicate> bool eventually(Predicate done)
{
    for (int i = 0; i < 500 && !done(); ++i) {
        QThread::msleep(10);
    }
    return done();
}

}  // namespace

// Ten seconds handed over in one call, more than the socket to the helper holds: the call
// does not wait for the helper, and the file has all of it.
TEST(AacFileEncoder, WritesEverySampleHandedOverAtOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("burst.m4a"));
    const std::vector<float> samples = tone(10 * AacFileEncoder::sampleRate);
    AacFileEncoder encoder;
    ASSERT_TRUE(encoder.open(createFile(path)).ok());
    ASSERT_TRUE(encoder.write(samples.data(), static_cast<qint64>(samples.size())).ok());
    const Result<void> finished = encoder.finish();
    ASSERT_TRUE(finished.ok()) << finished.error().description.toStdString();
    EXPECT_EQ(encoder.framesWritten(), qint64(samples.size()));

    const Result<QByteArray> pcm = decodeAudioFileToPCM16kMono(path);
    ASSERT_TRUE(pcm.ok()) << pcm.error().description.toStdString();
    EXPECT_NEAR(pcm.value().size() / 2, 10 * 16000, 2048);
    EXPECT_TRUE(eventually([] { return children().empty(); }));  // the helper is gone, and waited for
}

// A helper that dies (killed, out of memory) is a failed recording with a reason, on the
// next write or at the end; the process is waited for and nothing is left running.
TEST(AacFileEncoder, AHelperThatDiesIsAFailureNotAHang)
{
    QTemporaryDir dir;
    const std::vector<float> second = tone(AacFileEncoder::sampleRate);
    for (const bool atTheEnd : {false, true}) {
        SCOPED_TRACE(atTheEnd ? "before finishing" : "while writing");
        AacFileEncoder encoder;
        ASSERT_TRUE(encoder.open(createFile(dir.filePath(QStringLiteral("doomed.m4a")))).ok());
        ASSERT_TRUE(encoder.write(second.data(), qint64(second.size())).ok());
        const std::vector<pid_t> helpers = children();
        ASSERT_EQ(helpers.size(), 1u);
        ::kill(helpers.front(), SIGKILL);
        Result<void> result;
        if (!atTheEnd) {
            ASSERT_TRUE(eventually([&] {
                result = encoder.write(second.data(), qint64(second.size()));
                return !result.ok();
            }));
            EXPECT_EQ(encoder.finish().error().description, result.error().description);  // and stays failed
        } else {
            QThread::msleep(50);
            result = encoder.finish();
        }
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().description, QStringLiteral("The audio encoder stopped (signal 9)."));
        EXPECT_TRUE(children().empty());
    }
}

// An encoder dropped before finishing stops its helper.
TEST(AacFileEncoder, DroppingAnUnfinishedEncoderStopsTheHelper)
{
    QTemporaryDir dir;
    const std::vector<float> second = tone(AacFileEncoder::sampleRate);
    {
        AacFileEncoder encoder;
        ASSERT_TRUE(encoder.open(createFile(dir.filePath(QStringLiteral("dropped.m4a")))).ok());
        ASSERT_TRUE(encoder.write(second.data(), qint64(second.size())).ok());
        ASSERT_EQ(children().size(), 1u);
    }
    EXPECT_TRUE(children().empty());
}
