/*
 * Checks that past transcripts can be read back from the log file. A log store writes successes
 * and failures with a clock supplied by the test, a broken entry is added by hand between them,
 * and recentTranscripts() then reads the same path. It works from the file alone and does not need
 * the store.
 */
#include "core/TranscriptionHistory.h"

#include "core/FileTranscriptionLogStore.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vocalith;

// Written by the log store itself, read back newest first, failures and damaged entries passed
// over.
TEST(TranscriptionHistory, ReadsTheLastSuccessfulTranscriptsNewestFirst)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("transcription.log"));
    // The clock captures this counter by reference, so it must outlive the store. The time moves
    // on one second per call, which gives the entries distinct, known times.
    int second = 0;
    FileTranscriptionLogStore store(
        path, [&second] { return QDateTime(QDate(2026, 12, 17), QTime(0, 0, second++), QTimeZone::utc()); });
    EXPECT_TRUE(recentTranscripts(path, 10).isEmpty());
    store.persistSuccess(QStringLiteral("first"), 10);
    store.persistFailure(QStringLiteral("OpenAI transcription failed (500): "), 10);
    store.persistSuccess(QStringLiteral("line one\nline two with \"quotes\" and { braces }"), 10);
    QFile damaged(path);
    ASSERT_TRUE(damaged.open(QIODevice::Append));
    // The entry breaks off inside a string, with neither closing quote nor brace. The entry
    // written after it must still be found.
    damaged.write("{\n  \"status\" : \"success\",\n  \"transcript\" : \"cut off\n\n");
    damaged.close();
    store.persistSuccess(QStringLiteral("Zoë said hello"), 10);

    const QList<TranscriptRecord> records = recentTranscripts(path, 10);
    // Five entries went in; the failure and the broken one drop out.
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].transcript, QStringLiteral("Zoë said hello"));
    EXPECT_EQ(records[1].transcript, QStringLiteral("line one\nline two with \"quotes\" and { braces }"));
    EXPECT_EQ(records[2].transcript, QStringLiteral("first"));
    // The first entry took the first clock reading, second 0, and comes last in the list.
    EXPECT_EQ(records[2].timestamp, QDateTime(QDate(2026, 12, 17), QTime(0, 0, 0), QTimeZone::utc()));
    // Three would qualify, so the limit is what cuts the list to one.
    EXPECT_EQ(recentTranscripts(path, 1).size(), 1);
    EXPECT_TRUE(recentTranscripts(dir.filePath(QStringLiteral("missing.log")), 10).isEmpty());
}
