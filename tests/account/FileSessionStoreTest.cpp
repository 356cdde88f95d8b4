/*
 * Tests FileSessionStore on real files in a scratch home: the exact bytes and modes it writes, the
 * files it refuses to load, and what stays on disk after a failure. The helpers write, read and
 * inspect files without going through the store, so its work is checked independently. A typical
 * test plants something at the session path, calls load, save or clear, and then looks at the
 * error kind and the folder.
 */
#include "account/FileSessionStore.h"
#include "AccountTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace vocalith {
namespace {

using testing::ScratchHome;

// The expiry has 750 ms, which the file format does not keep. The round trip below relies on that.
const AuthSession sample{QStringLiteral("access-1"), QStringLiteral("refresh-1"),
                         QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9, 750), QTimeZone::utc()), QStringLiteral("user-1"),
                         QStringLiteral("user@example.com")};

// Written owner-only, as the store writes it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    // The mode matters: the store refuses files that group or others can access, so with looser
    // bits the tests of bad contents would never reach the decoder.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives the same empty result as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    // lstat looks at a link itself and not at its target. The mask drops the file type and keeps
    // the permission bits, so results compare directly with 0700 or 0600. A missing path gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// The members are initialized in the order they are declared, and both paths are built from home,
// so home has to stay first.
class FileSessionStoreTest : public ::testing::Test {
protected:
    ScratchHome home;
    QString directory = home.path() + QStringLiteral("/data/Vocalith");
    QString file = directory + QStringLiteral("/session.json");
};

TEST_F(FileSessionStoreTest, SavesOwnerOnlyCompactFileAndReadsItBack)
{
    FileSessionStore store;
    ASSERT_EQ(store.filePath(), file);
    // No file means signed out, which is a success with an empty optional and not an error.
    const auto nothing = store.loadSession();
    ASSERT_TRUE(nothing.ok());
    EXPECT_FALSE(nothing.value().has_value());
    EXPECT_FALSE(QFileInfo::exists(directory)) << "loading creates nothing";

    ASSERT_TRUE(store.saveSession(sample).ok());
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // Members are in alphabetical order without spaces, and the time has whole seconds:
    // 07:08:09.750 is written as 07:08:09Z.
    EXPECT_EQ(readFile(file),
              QByteArray(R"({"accessToken":"access-1","email":"user@example.com","expiresAt":"2031-05-06T07:08:09Z",)"
                         R"("refreshToken":"refresh-1","userId":"user-1"})"));
    // Temporaries start with a dot, so the listing would miss them without the Hidden flag.
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("session.json")})
        << "no temporary file is left behind";

    const auto loaded = store.loadSession();
    ASSERT_TRUE(loaded.ok() && loaded.value().has_value());
    AuthSession expected = sample;
    // The fraction is cut off, not rounded: 9.750 seconds load as 9, not 10.
    expected.expiresAt = QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), QTimeZone::utc());
    EXPECT_EQ(*loaded.value(), expected);

    ASSERT_TRUE(store.clearSession().ok());
    // Clearing twice must succeed, since the goal of having no session file is already met.
    ASSERT_TRUE(store.clearSession().ok());
    EXPECT_FALSE(store.loadSession().value().has_value());
}

TEST_F(FileSessionStoreTest, OwnerOnlyEvenUnderAPermissiveUmask)
{
    // With a umask of 0 the system removes no permission bits, so the modes below must come from
    // the store itself.
    const mode_t previous = ::umask(0);
    FileSessionStore store;
    // The result is kept and asserted later, because a failed ASSERT leaves the function at once
    // and would skip restoring the umask for the whole process.
    const bool saved = store.saveSession(sample).ok();
    ::umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(FileSessionStoreTest, FilesThatDoNotLoad)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The first rows are valid JSON with one flaw each, the last three are not JSON at all. An
    // expiry must be text with whole seconds and a Z, and name a real date; 30 February is
    // refused.
    const Case cases[] = {
        {"fractional seconds",
         R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-05-06T07:08:09.5Z","userId":"u","email":"e"})"},
        {"offset instead of Z",
         R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-05-06T07:08:09+02:00","userId":"u","email":"e"})"},
        {"numeric expiry", R"({"accessToken":"a","refreshToken":"r","expiresAt":1946000000,"userId":"u","email":"e"})"},
        {"impossible date",
         R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-02-30T07:08:09Z","userId":"u","email":"e"})"},
        {"missing email", R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-05-06T07:08:09Z","userId":"u"})"},
        {"null token",
         R"({"accessToken":null,"refreshToken":"r","expiresAt":"2031-05-06T07:08:09Z","userId":"u","email":"e"})"},
        {"empty file", ""},
        {"not JSON", "access-1 refresh-1"},
        {"truncated", R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-05-)"},
    };
    // The store has not saved yet, so its folder does not exist and has to be made before a file
    // can be planted.
    QDir().mkpath(directory);
    FileSessionStore store;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(file, c.bytes));
        const auto result = store.loadSession();
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(SessionStoreError::decodingFailed));
        EXPECT_EQ(readFile(file), c.bytes) << "a file that does not load is left in place";
    }
}

TEST_F(FileSessionStoreTest, ExtraMemberLoadsAndIsDroppedOnSave)
{
    QDir().mkpath(directory);
    ASSERT_TRUE(writeFile(file, R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-05-06T07:08:09Z",)"
                                R"("userId":"u","email":"e","plan":"pro"})"));
    FileSessionStore store;
    const auto loaded = store.loadSession();
    ASSERT_TRUE(loaded.ok() && loaded.value().has_value());
    // Saving writes just the members that AuthSession has, so the unknown "plan" is gone
    // afterwards.
    ASSERT_TRUE(store.saveSession(*loaded.value()).ok());
    EXPECT_FALSE(readFile(file).contains("plan"));
}

TEST_F(FileSessionStoreTest, LinksFoldersAndPipesAreNotRead)
{
    QDir().mkpath(directory);
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere.json");
    const QByteArray foreign =
        R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-05-06T07:08:09Z","userId":"u","email":"e"})";
    // The target is a valid session with an owner-only mode, so a refusal can only be due to the
    // link.
    ASSERT_TRUE(writeFile(elsewhere, foreign));
    FileSessionStore store;

    // A link to another file counts as signed out; a save puts a file of our own in its place.
    ASSERT_TRUE(QFile::link(elsewhere, file));
    EXPECT_FALSE(store.loadSession().ok());
    ASSERT_TRUE(store.saveSession(sample).ok());
    // The save replaces the link itself. Writing through it would have overwritten the target,
    // which is compared two lines on.
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readFile(elsewhere), foreign) << "the link's target is untouched";

    // A pipe would block a plain read forever.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    // The pipe has no writer, so a load that opened it in the ordinary way would hang the test
    // here instead of failing it.
    EXPECT_FALSE(store.loadSession().ok());
    ASSERT_TRUE(QFile::remove(file));

    // A folder in the file's place: nothing loads and a save fails with a clear text.
    ASSERT_TRUE(QDir().mkdir(file));
    const auto load = store.loadSession();
    ASSERT_FALSE(load.ok());
    // A file cannot be renamed over a folder, so the save gets as far as its temporary file and
    // then has to clean it up.
    const auto save = store.saveSession(sample);
    ASSERT_FALSE(save.ok());
    EXPECT_TRUE(save.error().is(SessionStoreError::writeFailed));
    EXPECT_TRUE(save.error().description.startsWith(QStringLiteral("Failed to write session file: ")));
    EXPECT_FALSE(save.error().description.contains(sample.accessToken));
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("session.json")})
        << "the temporary file is removed after a failed save";
    // Clearing removes a file but not a folder, and says so with an error.
    EXPECT_FALSE(store.clearSession().ok());
    EXPECT_TRUE(QFileInfo(file).isDir());
}

// A session file that may hold someone else's session, or that only wastes memory, is not read:
// the load says why and the file stays for the user to look at.
TEST_F(FileSessionStoreTest, UnsafeFilesAreRefusedAndLeftInPlace)
{
    // Ways of planting something at the session path that the store must refuse before it decodes
    // anything.
    enum class Make { link, groupReadable, worldWritable, oneGigabyte, justOverBound, otherOwner, folder, pipe };
    struct Case {
        const char* name;
        Make make;
        // A piece of the error text, so each row proves that it was refused for its own reason and
        // not for another.
        const char* reason;
    };
    const Case cases[] = {
        {"symbolic link", Make::link, "symbolic link"},
        {"0640", Make::groupReadable, "mode 0640"},
        {"0602", Make::worldWritable, "mode 0602"},
        {"1 GB, sparse", Make::oneGigabyte, "larger than 64 KiB"},
        {"64 KiB and a byte", Make::justOverBound, "larger than 64 KiB"},
        {"another user's", Make::otherOwner, "another user"},
        {"folder", Make::folder, "not a regular file"},
        {"pipe", Make::pipe, "not a regular file"},
    };
    const QByteArray valid =
        R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-05-06T07:08:09Z","userId":"u","email":"e"})";
    const QString elsewhere = home.path() + QStringLiteral("/elsewhere.json");
    ASSERT_TRUE(writeFile(elsewhere, valid));
    QDir().mkpath(directory);
    const QByteArray path = QFile::encodeName(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        switch (c.make) {
        case Make::link:
            ASSERT_TRUE(QFile::link(elsewhere, file));
            break;
        case Make::groupReadable:
        case Make::worldWritable:
            ASSERT_TRUE(writeFile(file, valid));
            // 0640 lets the group read and 0602 lets others write; either one is enough to refuse
            // a file whose content is valid.
            ASSERT_EQ(::chmod(path.constData(), c.make == Make::groupReadable ? 0640 : 0602), 0);
            break;
        case Make::oneGigabyte:
        case Make::justOverBound:
            ASSERT_TRUE(writeFile(file, valid));
            // truncate lengthens the file with zero bytes that take up almost no disk space. The
            // sizes are 1,073,741,824 bytes and 65,537 bytes, the latter one more than the bound
            // of 65,536.
            ASSERT_EQ(::truncate(path.constData(), c.make == Make::oneGigabyte ? (1LL << 30) : 64 * 1024 + 1), 0);
            break;
        case Make::otherOwner:
            if (::geteuid() != 0) {
                // Nothing has been planted at this point, so skipping the clean-up at the end of
                // the loop leaves nothing behind.
                continue;  // only root can give a file away
            }
            ASSERT_TRUE(writeFile(file, valid));
            // Content and mode stay valid and root could read the file anyway, so the owner alone
            // must cause the refusal.
            ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
            break;
        case Make::folder:
            ASSERT_TRUE(QDir().mkdir(file));
            break;
        case Make::pipe:
            ASSERT_EQ(::mkfifo(path.constData(), 0600), 0);
            break;
        }
        // Taken after planting and before loading. lstat records the link itself in the link row.
        struct stat before {};
        ASSERT_EQ(::lstat(path.constData(), &before), 0);

        FileSessionStore store;
        const auto result = store.loadSession();
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(SessionStoreError::unsafeFile));
        EXPECT_TRUE(result.error().description.contains(QString::fromLatin1(c.reason)))
            << result.error().description.toStdString();
        EXPECT_TRUE(result.error().description.contains(file)) << "the user is told which file";

        struct stat after {};
        ASSERT_EQ(::lstat(path.constData(), &after), 0) << "left in place";
        // The same inode shows that the file was not replaced by a copy; mode and size show that
        // it was not repaired or cut.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        // unlink does not remove folders. The path must be free again, because the next row plants
        // its own item there.
        if (c.make == Make::folder) {
            ASSERT_TRUE(QDir().rmdir(file));
        } else {
            ASSERT_EQ(::unlink(path.constData()), 0);
        }
    }
    EXPECT_EQ(readFile(elsewhere), valid) << "a link's target is untouched";
}

// A save cut short (a crash between creating its temporary and renaming it) leaves a
// ".session.json.XXXXXX" behind, holding tokens: the next start removes it, and nothing else.
TEST_F(FileSessionStoreTest, TemporariesOfACutShortSaveAreRemovedAtStart)
{
    QDir().mkpath(directory);
    // Leftovers are named ".session.json." and exactly six characters.
    const QStringList leftovers{QStringLiteral(".session.json.a1B2c3"), QStringLiteral(".session.json.zzzzzz")};
    // Near misses that must stay: "toolong" has seven characters, and the "notes" file has a
    // six-character ending but another beginning.
    const QStringList kept{QStringLiteral("session.json"), QStringLiteral(".session.json.toolong"),
                           QStringLiteral("notes.session.json.abcdef"), QStringLiteral("device-id")};
    for (const QString& name : leftovers + kept) {
        ASSERT_TRUE(writeFile(directory + QLatin1Char('/') + name,
                              R"({"accessToken":"a","refreshToken":"r","expiresAt":"2031-05-06T07:08:09Z",)"
                              R"("userId":"u","email":"e"})"));
    }
    FileSessionStore store;
    // The listing is read after both the construction and a load, so the test does not fix which
    // of them removes the leftovers. The real session must still load.
    const auto loaded = store.loadSession();
    ASSERT_TRUE(loaded.ok() && loaded.value().has_value());
    QStringList left = QDir(directory).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(left, expected);
}

TEST_F(FileSessionStoreTest, UnreadableFileIsLeftInPlace)
{
    QDir().mkpath(directory);
    FileSessionStore store;
    ASSERT_TRUE(store.saveSession(sample).ok());
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0), 0);
    // Root can open a file whatever its mode, so the refusal cannot be provoked then and the test
    // is skipped.
    QFile probe(file);
    if (probe.open(QIODevice::ReadOnly)) {
        GTEST_SKIP() << "this user reads files whatever their mode (root)";
    }
    EXPECT_FALSE(store.loadSession().ok());
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST_F(FileSessionStoreTest, FailedSaveKeepsOldFile)
{
    FileSessionStore store;
    ASSERT_TRUE(store.saveSession(sample).ok());
    const QByteArray before = readFile(file);

    AuthSession noExpiry = sample;
    // An invalid date has no text form, so this save fails while encoding. The comparison at the
    // end covers both failed saves.
    noExpiry.expiresAt = QDateTime();
    const auto encoding = store.saveSession(noExpiry);
    ASSERT_FALSE(encoding.ok());
    EXPECT_TRUE(encoding.error().is(SessionStoreError::encodingFailed));

    // A folder where the store's folder should be.
    FileSessionStore blocked(file + QStringLiteral("/inner"));
    const auto write = blocked.saveSession(sample);
    ASSERT_FALSE(write.ok());
    EXPECT_TRUE(write.error().is(SessionStoreError::writeFailed));
    EXPECT_EQ(readFile(file), before);
}

TEST_F(FileSessionStoreTest, FallsBackToHomeWhenDataHomeIsUnsetOrRelative)
{
    // An empty value stands for an unset variable. A relative path must be ignored as well, or the
    // session's place would depend on the working directory.
    for (const QByteArray& value : {QByteArray(), QByteArray("relative/data")}) {
        value.isEmpty() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", value);
        EXPECT_EQ(defaultSessionDirectory(), home.path() + QStringLiteral("/.local/share/Vocalith"));
    }
}

}  // namespace
}  // namespace vocalith
