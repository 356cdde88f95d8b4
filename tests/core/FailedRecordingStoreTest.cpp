/*
 * Follows recordings through a store that moves them into its own folder, hands back the newest
 * and drops those beyond its count or age limit. The clock is injected and moved by hand, so a day
 * passes without waiting.
 */
#include "core/FailedRecordingStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace vocalith;

namespace {

// The content is the file's own name, so a moved file can still be traced to its original.
QString makeRecording(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(name.toUtf8());
    return path;
}

}  // namespace

// Kept for their owner only, the last three at most, for a day at most.
TEST(FailedRecordingStore, KeepsTheLastThreeForADayForTheOwnerOnly)
{
    QTemporaryDir runtime;
    QTemporaryDir state;
    const QString folder = state.filePath(QStringLiteral("Vocalith/failed-recordings"));
    QDateTime now(QDate(2026, 12, 17), QTime(0, 0), QTimeZone::utc());
    // The clock captures now by reference; each later change to it is what the store sees.
    FailedRecordingStore store(folder, [&now] { return now; });
    EXPECT_FALSE(store.latest());

    QStringList kept;
    for (int i = 1; i <= 4; ++i) {
        now = now.addSecs(60);
        const QString original = makeRecording(runtime, QStringLiteral("vocalith-%1.m4a").arg(i));
        const Result<QString> moved = store.keep(original);
        ASSERT_TRUE(moved.ok()) << moved.error().description.toStdString();
        EXPECT_FALSE(QFile::exists(original));
        EXPECT_EQ(QFileInfo(moved.value()).permissions(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        kept << moved.value();
    }
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
    // Keeping the fourth pushed out the first.
    EXPECT_FALSE(QFile::exists(kept[0]));
    ASSERT_TRUE(store.latest());
    EXPECT_EQ(*store.latest(), kept[3]);
    QFile newest(kept[3]);
    ASSERT_TRUE(newest.open(QIODevice::ReadOnly));
    EXPECT_EQ(newest.readAll(), QByteArray("vocalith-4.m4a"));

    store.remove(kept[3]);
    EXPECT_EQ(*store.latest(), kept[2]);

    // The remaining files were kept a minute or more before this step, so both are now past the
    // limit.
    now = now.addSecs(FailedRecordingStore::keptSeconds + 60);
    EXPECT_FALSE(store.latest());
    // Asking for the latest is the only call since the clock moved, so that call also deletes what
    // has expired.
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}
