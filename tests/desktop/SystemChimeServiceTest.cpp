/*
 * Checks that a chime whose sound file was missing at the first play keeps beeping through the
 * callback, and that the default sound can be opened and is an Ogg file.
 */
#include "desktop/SystemChimeService.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vocalith {
namespace {

TEST(SystemChimeService, MissingSoundBeepsEveryTimeAndIsNotLookedForAgain)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chime.oga"));
    int beeps = 0;
    SystemChimeService chime(path, [&] { ++beeps; });
    chime.playChime();
    QFile::copy(SystemChimeService::defaultSoundPath(), path);  // appears too late
    chime.playChime();
    EXPECT_EQ(beeps, 2);
}

TEST(SystemChimeService, ShipsAChime)
{
    const QString path = SystemChimeService::defaultSoundPath();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    // Every Ogg stream starts with these four bytes.
    EXPECT_TRUE(file.read(4) == "OggS");
}

}  // namespace
}  // namespace vocalith
