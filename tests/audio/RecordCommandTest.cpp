/*
 * Runs the built vocalith program as a child process against a private PulseAudio setup and judges
 * it by exit code, printed text and the files it leaves. The Vocalith helper sends standard output
 * and errors to files, which lets a test poll for the recording message while the program is still
 * running. A test starts the command, waits for that message, plays sound or interrupts, then
 * collects everything with waitForExit. Exit code 0 means a finished recording, 1 a capture
 * failure and 2 bad arguments.
 */
#include "AudioTestSupport.h"
#include "PulseAudioEnvironment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace vocalith::test;

namespace {

// VOCALITH_BINARY_DIR must name the build folder; ScratchHome leaves that variable alone.
QString vocalithProgram()
{
    return qEnvironmentVariable("VOCALITH_BINARY_DIR") + QStringLiteral("/src/app/vocalith");
}

struct Finished {
    int exitCode = -1;
    QString out;
    QString err;
};

// `vocalith record ...` with its output and errors kept in files of the scratch folder.
class Vocalith {
public:
    explicit Vocalith(const QString& scratch)
        : m_out(scratch + QStringLiteral("/vocalith.out")), m_err(scratch + QStringLiteral("/vocalith.err"))
    {
        // Tests create several of these in one scratch folder. An old error file would still hold
        // the recording message and make waitUntilRecording return too early.
        QFile::remove(m_out);
        QFile::remove(m_err);
    }

    void start(const QStringList& args, const QStringList& environment = {})
    {
        // A fatal failure here leaves only this method, so the calling test carries on to its next
        // step.
        ASSERT_TRUE(m_process.start(vocalithProgram(), QStringList{QStringLiteral("record")} + args, m_out, environment,
                                    m_err));
    }

    // Returns once the command says it is recording.
    bool waitUntilRecording()
    {
        const QDeadlineTimer deadline(60000);
        // The text is looked for before the process state, so the message counts even if the
        // command has ended since. Without it, the wait stops when the process exits or after 60
        // seconds.
        while (!readFile(m_err).contains(QLatin1String("Recording for"))) {
            if (deadline.hasExpired() || !m_process.isRunning()) {
                return false;
            }
            QThread::msleep(20);
        }
        return true;
    }

    Finished waitForExit()
    {
        // The files are read only after this wait, so they hold the complete output of a command
        // that has ended. If the wait fails, the test is marked failed but still gets what was
        // written so far.
        EXPECT_TRUE(m_process.waitForExit(120000));
        return {m_process.exitCode(), readFile(m_out), readFile(m_err)};
    }

    void interrupt() { m_process.signal(SIGINT); }
    std::string errors() const { return readFile(m_err).toStdString(); }

private:
    static QString readFile(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened reads as empty, so polling may begin before the command has
        // written anything.
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    QString m_out;
    QString m_err;
    ChildProcess m_process;
};

// The order of the members matters: m_home is built first, so the sound server starts with the
// scratch environment, and destroyed last, so the real one returns only after m_pulse is gone.
class RecordCommand : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_pulse.start()) << m_pulse.errorText().toStdString(); }

    ScratchHome m_home;
    PulseAudioEnvironment m_pulse;
};

TEST_F(RecordCommand, RecordsTheMicrophoneKeepsTheFileAndPrintsItsPathAndHighestLevel)
{
    const QString speech = m_home.path() + QStringLiteral("/speech.wav");
    ASSERT_TRUE(PulseAudioEnvironment::synthesizeSpeech(QStringLiteral("Testing my microphone"), speech));
    for (const char* extension : {"m4a", "wav"}) {
        SCOPED_TRACE(extension);
        const bool streaming = QLatin1String(extension) == QLatin1String("wav");
        Vocalith vocalith(m_home.path());
        // The two runs also cover both spellings of the option, with a space and with an equals
        // sign.
        vocalith.start(
            streaming ? QStringList{QStringLiteral("--streaming"), QStringLiteral("--seconds"), QStringLiteral("4")}
                      : QStringList{QStringLiteral("--seconds=4")});
        // Playing any earlier could put the speech before the 4 second recording begins.
        ASSERT_TRUE(vocalith.waitUntilRecording()) << vocalith.errors();
        ASSERT_TRUE(m_pulse.play(speech)) << m_pulse.errorText().toStdString();
        const Finished done = vocalith.waitForExit();
        ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();

        const QStringList lines = done.out.trimmed().split(QLatin1Char('\n'));
        // Standard output must hold exactly two lines, the path and then the level, with all else
        // kept out of it.
        ASSERT_EQ(lines.size(), 2) << done.out.toStdString();
        const QFileInfo file(lines[0]);
        EXPECT_EQ(file.absolutePath(), m_home.runtimeDir());
        EXPECT_EQ(file.suffix(), QLatin1String(extension));
        EXPECT_GT(peakOf(decodeWithFFmpeg(file.filePath(), 16000)), 0.2) << "the speech is in the kept file";
        // Wants one digit and exactly three decimals: 0.735 matches, 0.7 does not.
        const QRegularExpressionMatch level =
            QRegularExpression(QStringLiteral("^highest level: (\\d\\.\\d{3})$")).match(lines[1]);
        ASSERT_TRUE(level.hasMatch()) << lines[1].toStdString();
        EXPECT_GT(level.captured(1).toDouble(), 0.5);
        EXPECT_LE(level.captured(1).toDouble(), 1.0);
    }
}

TEST_F(RecordCommand, InterruptingFinishesTheFileEarly)
{
    Vocalith vocalith(m_home.path());
    // Ten minutes is far longer than the test needs, so the recording is still going when the
    // interrupt arrives.
    vocalith.start({QStringLiteral("--seconds"), QStringLiteral("600")});
    ASSERT_TRUE(vocalith.waitUntilRecording()) << vocalith.errors();
    vocalith.interrupt();
    const Finished done = vocalith.waitForExit();
    ASSERT_EQ(done.exitCode, 0) << done.err.toStdString();
    // The first output line is the path; samples decoded from it show that the file was closed
    // properly and is not just a stub.
    EXPECT_FALSE(decodeWithFFmpeg(done.out.section(QLatin1Char('\n'), 0, 0), 16000).empty());
}

TEST_F(RecordCommand, RefusesBadArgumentsAndReportsCaptureFailures)
{
    // Covers a missing duration, a missing value, values that are zero, negative, not numeric, not
    // finite or just above an hour, and an unknown option.
    const QStringList bad[] = {{},
                               {QStringLiteral("--seconds")},
                               {QStringLiteral("--seconds"), QStringLiteral("0")},
                               {QStringLiteral("--seconds"), QStringLiteral("-1")},
                               {QStringLiteral("--seconds"), QStringLiteral("abc")},
                               {QStringLiteral("--seconds"), QStringLiteral("nan")},
                               {QStringLiteral("--seconds"), QStringLiteral("inf")},
                               {QStringLiteral("--seconds"), QStringLiteral("3601")},
                               {QStringLiteral("--streaming")},
                               {QStringLiteral("--seconds"), QStringLiteral("1"), QStringLiteral("--loud")}};
    for (const QStringList& args : bad) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        Vocalith vocalith(m_home.path());
        vocalith.start(args);
        const Finished done = vocalith.waitForExit();
        EXPECT_EQ(done.exitCode, 2);
        EXPECT_TRUE(done.out.isEmpty());
        EXPECT_TRUE(done.err.contains(QLatin1String("usage: vocalith record"))) << done.err.toStdString();
    }

    Vocalith vocalith(m_home.path());
    // These arguments are valid, but the server address names a socket that the test never
    // creates, so the failure comes from starting the capture.
    vocalith.start({QStringLiteral("--seconds"), QStringLiteral("1")},
                   {QStringLiteral("PULSE_SERVER=unix:") + m_home.path() + QStringLiteral("/none")});
    const Finished done = vocalith.waitForExit();
    EXPECT_EQ(done.exitCode, 1);
    EXPECT_TRUE(done.out.isEmpty());
    EXPECT_TRUE(done.err.contains(QLatin1String("Failed to start audio recording."))) << done.err.toStdString();
    // The folder is shared by all runs in this test, so this also shows that the refused commands
    // left no file behind.
    EXPECT_TRUE(m_home.runtimeFiles().isEmpty());
}

}  // namespace
