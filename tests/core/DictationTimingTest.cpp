/*
 * Checks dictation timings in their three outward forms: a one-line text record, a table of stage
 * latencies and a bounded record file. The timings come from timing(), which turns a list of
 * millisecond offsets, in mark order, into nanosecond marks counted from a fixed press. The tests
 * then compare differences between marks, not the marks themselves, because a line stores offsets
 * from the press and loses the absolute instant.
 */
#include "core/DictationTiming.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vocalith;
using Mark = DictationTiming::Mark;

namespace {

// A dictation whose marks are `ms` milliseconds after a press at an arbitrary instant; a
// negative value leaves the mark out.
DictationTiming timing(const QString& provider, std::array<double, DictationTiming::markCount> ms)
{
    DictationTiming t;
    t.provider = provider;
    // Nonzero on purpose: an absent mark reads as 0, so a press at instant 0 could not be told
    // from a missing one.
    constexpr qint64 press = 5'000'000'000;
    for (size_t i = 0; i < ms.size(); ++i) {
        if (ms[i] >= 0) {
            // Milliseconds to nanoseconds: 2.5 becomes 5'000'000'000 + 2'500'000.
            t.at[i] = press + static_cast<qint64>(ms[i] * 1e6);
        }
    }
    return t;
}

}  // namespace

TEST(DictationTiming, LinesRoundTripAndAnythingElseIsRefused)
{
    const DictationTiming full = timing(QStringLiteral("openai"), {0, 2.5, 21, 3000, 3004.25, 3005, 3030, 3031, 3060});
    EXPECT_EQ(full.toLine(), QStringLiteral("openai press=0.000 captureRunning=2.500 firstAudio=21.000 "
                                            "release=3000.000 captureStopped=3004.250 requestSent=3005.000 "
                                            "answer=3030.000 typingStarted=3031.000 lastChar=3060.000"));
    const std::optional<DictationTiming> back = DictationTiming::fromLine(full.toLine());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->provider, QStringLiteral("openai"));
    for (const LatencyStage& stage : latencyStages()) {
        EXPECT_NEAR(*back->between(stage.from, stage.to), *full.between(stage.from, stage.to), 1e-3) << stage.name;
    }

    // A dictation that failed before typing keeps the marks it has.
    const DictationTiming failed = timing(QStringLiteral("deepgram"), {0, 3, -1, 900, 901, 902, 1400, -1, -1});
    const std::optional<DictationTiming> partial = DictationTiming::fromLine(failed.toLine());
    ASSERT_TRUE(partial);
    // The mark given as -1 was left out of the line, so it comes back as 0, and a stage that needs
    // a missing mark has no value.
    EXPECT_EQ(partial->get(Mark::firstAudioFrame), 0);
    EXPECT_FALSE(partial->between(Mark::keyRelease, Mark::lastCharacterTyped));
    EXPECT_NEAR(*partial->between(Mark::requestSent, Mark::answerReceived), 498, 1e-3);

    // Refused in turn: no text, no marks, no provider, no press, an unknown mark, a value that is
    // no number, an empty value, one far beyond a 64-bit nanosecond count, and a mark without a
    // name.
    for (const char* line :
         {"", "openai", "press=0 release=3", "openai release=3", "openai press=0 bogus=3", "openai press=0 release=x",
          "openai press=0 release=", "openai press=0 release=1e300", "openai =4 press=0"}) {
        EXPECT_FALSE(DictationTiming::fromLine(QString::fromLatin1(line))) << line;
    }
}

TEST(DictationTiming, TableShowsEachStageMedianAndEveryDictation)
{
    const std::vector<DictationTiming> timings{
        timing(QStringLiteral("openai"), {0, 2, 20, 1000, 1003, 1004, 1030, 1031, 1050}),
        timing(QStringLiteral("openai"), {0, 4, 24, 1000, 1005, 1006, 1040, 1041, 1080}),
        timing(QStringLiteral("deepgram"), {0, 3, -1, 1000, 1001, 1002, 1060, 1061, 1070}),
    };
    const QStringList table = latencyTable(timings);
    ASSERT_EQ(table.size(), static_cast<qsizetype>(latencyStages().size()) + 2);
    EXPECT_TRUE(table.first().contains(QStringLiteral("median")));
    const auto row = [&](const char* name) {
        for (const QString& line : table) {
            if (line.startsWith(QLatin1String(name))) {
                // The label column is cut off first because labels contain spaces. What remains is
                // the median followed by one cell per dictation, in input order.
                return line.mid(34).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            }
        }
        return QStringList();
    };
    // Capture took 2, 4 and 3 ms, so the median is 3.0.
    EXPECT_EQ(row("press -> capture running"), (QStringList{"3.0", "2.0", "4.0", "3.0"}));
    // The third dictation has no first frame: its cell is a dash and the median is taken over the
    // other two, (20 + 24) / 2 = 22.
    EXPECT_EQ(row("press -> first audio frame"), (QStringList{"22.0", "20.0", "24.0", "-"}));
    EXPECT_EQ(row("release -> last character"), (QStringList{"70.0", "50.0", "80.0", "70.0"}));
    EXPECT_EQ(row("provider"), (QStringList{"openai", "openai", "deepgram"}));
}

TEST(LatencyRecordFile, KeepsTheLastRecordsOwnerOnly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/Vocalith/latency.log"));
    const LatencyRecordFile file(path);
    EXPECT_TRUE(file.read().empty());
    // Five records too many, each with a last character 1 ms later than the one before, so the
    // offset tells which records survived.
    for (int i = 0; i < LatencyRecordFile::keptRecords + 5; ++i) {
        file.append(timing(QStringLiteral("openai"), {0, 1, 2, 1000, 1001, 1002, 1003, 1004, 1005.0 + i}));
    }
    const std::vector<DictationTiming> kept = file.read();
    ASSERT_EQ(kept.size(), static_cast<size_t>(LatencyRecordFile::keptRecords));
    // Records 0 to 4 were dropped: the oldest kept is i = 5, 1005 + 5 = 1010, and the newest is i
    // = 24, 1029. Both numbers depend on keptRecords being 20.
    EXPECT_NEAR(*kept.front().between(Mark::keyPress, Mark::lastCharacterTyped), 1010, 1e-3);
    EXPECT_NEAR(*kept.back().between(Mark::keyPress, Mark::lastCharacterTyped), 1029, 1e-3);
    // The mask leaves out Qt's user bits (0x0700), which describe the current user, and compares
    // owner, group and others only.
    EXPECT_EQ(static_cast<int>(QFile::permissions(path)) & 0x7077, 0x6000);  // rw-------

    // A line that is not a record (an edit by hand, a torn write) is passed over, not fatal.
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::Append));
    raw.write("garbage line\n");
    raw.close();
    file.append(timing(QStringLiteral("deepgram"), {0, 1, 2, 500, 501, 502, 503, 504, 505}));
    // The garbage line takes no record's place: the count would fall short if it were counted
    // among those kept.
    EXPECT_EQ(file.read().size(), static_cast<size_t>(LatencyRecordFile::keptRecords));
    EXPECT_EQ(file.read().back().provider, QStringLiteral("deepgram"));
}
