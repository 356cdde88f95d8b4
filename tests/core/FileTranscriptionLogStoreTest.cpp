/*
 * Exercises the transcription log from single entry to rotation: the exact bytes written, how
 * failures are reported, where the log lives by default, and its permissions and size bound.
 * Stores get a fixed or stepped clock, which makes whole files comparable byte for byte. Entries
 * are read back by splitting at the blank line after each one, and what the store reports about
 * itself is caught by LogCapture under its category.
 */
#include "core/FileTranscriptionLogStore.h"
#include "CoordinatorDoubles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vocalith;
using namespace vocalith::test;

namespace {

const QString storeCategory = QStringLiteral("TranscriptionLogStore");

// The 890 milliseconds are there to show that the written timestamp stops at whole seconds.
QDateTime fixedTime()
{
    return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 890), QTimeZone::utc());
}

// A file that cannot be opened reads as empty, so a missing log fails the comparison instead of
// stopping the test.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each entry parsed back on its own; the blank line is what separates them.
std::vector<QJsonObject> parseEntries(const QByteArray& bytes)
{
    std::vector<QJsonObject> entries;
    qsizetype start = 0;
    while (start < bytes.size()) {
        // Only the end of an entry matches: a nested closing brace would be indented, and a
        // newline inside a string is escaped.
        const qsizetype end = bytes.indexOf("\n}\n\n", start);
        if (end < 0) {
            break;
        }
        QJsonParseError error{};
        // The length takes in the newline and brace, the first two of the four matched bytes; the
        // next entry starts after all four.
        const QJsonDocument doc = QJsonDocument::fromJson(bytes.mid(start, end + 2 - start), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        entries.push_back(doc.object());
        start = end + 4;
    }
    return entries;
}

}  // namespace

TEST(FileTranscriptionLogStore, WritesEachEntryAsSortedPrettyJsonFollowedByABlankLine)
{
    QTemporaryDir dir;
    LogCapture logs;
    const QString path = dir.filePath(QStringLiteral("state/Vocalith/transcription.log"));
    FileTranscriptionLogStore store(path, fixedTime);

    const QString transcript = QStringLiteral("She said \"hi\" \\ and/or\nbye — Grüße 東京 🎤 ") + QChar(0x07) +
                               QChar(0xD83C);  // a bell and the lone first half of a surrogate pair
    store.persistSuccess(transcript, 1.5);
    const QByteArray first =
        "{\n"
        "  \"durationMs\" : 1.5,\n"
        "  \"status\" : \"success\",\n"
        "  \"timestamp\" : \"2026-03-04T05:06:07Z\",\n"
        "  \"transcript\" : \"She said \\\"hi\\\" \\\\ and\\/or\\nbye \xE2\x80\x94 Gr\xC3\xBC\xC3\x9F"
        "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x8E\xA4 \\u0007\xEF\xBF\xBD\"\n"
        "}\n\n";
    EXPECT_EQ(readAll(path), first);

    store.persistFailure(QStringLiteral("OpenAI transcription failed (401): {\"error\":\"bad key\"}"), 250);
    const QByteArray second = "{\n"
                              "  \"durationMs\" : 250,\n"
                              "  \"error\" : \"OpenAI transcription failed (401): {\\\"error\\\":\\\"bad key\\\"}\",\n"
                              "  \"status\" : \"failure\",\n"
                              "  \"timestamp\" : \"2026-03-04T05:06:07Z\"\n"
                              "}\n\n";
    EXPECT_EQ(readAll(path), first + second);

    // What a standard reader sees: the same text back (the lone surrogate as U+FFFD), no nulls.
    const auto entries = parseEntries(readAll(path));
    ASSERT_EQ(entries.size(), 2u);
    QString expectedTranscript = transcript;
    // The lone surrogate is a single UTF-16 unit, so dropping one unit removes exactly it.
    expectedTranscript.chop(1);
    expectedTranscript += QChar(0xFFFD);
    EXPECT_EQ(entries[0].value("transcript").toString(), expectedTranscript);
    EXPECT_EQ(entries[0].value("durationMs").toDouble(), 1.5);
    // A failure has no transcript key at all, rather than one holding null.
    EXPECT_EQ(entries[1].keys(), (QStringList{"durationMs", "error", "status", "timestamp"}));

    // The store's own messages carry status, duration and path, but not the transcript or the
    // error text.
    EXPECT_EQ(logs.lines(storeCategory),
              (QStringList{"info Persisted transcription log status=success durationMs=1.5 path=" + path,
                           "info Persisted transcription log status=failure durationMs=250 path=" + path}));
}

TEST(FileTranscriptionLogStore, UnwritableLogIsReportedAndNeverCreatedHalfWay)
{
    // One way of making the log unwritable. The preparation runs in a fresh temporary folder for
    // each case, and skipAsRoot marks the case that relies on permissions being enforced.
    struct Case {
        const char* name;
        std::function<QString(const QTemporaryDir&)> prepare;  // returns the log path
        bool skipAsRoot = false;
    };
    const Case cases[] = {
        {"file in the way of the folder",
         [](const QTemporaryDir& dir) {
             // With a plain file named state, no folder can be created beneath it.
             QFile blocker(dir.filePath("state"));
             blocker.open(QIODevice::WriteOnly);
             return dir.filePath("state/Vocalith/transcription.log");
         }},
        {"folder where the log file should be",
         [](const QTemporaryDir& dir) {
             QDir(dir.path()).mkpath("Vocalith/transcription.log");
             return dir.filePath("Vocalith/transcription.log");
         }},
        {"read-only folder",
         [](const QTemporaryDir& dir) {
             QDir(dir.path()).mkpath("Vocalith");
             // Without the owner's write bit the folder can be entered and listed, but no file can
             // be created in it.
             QFile::setPermissions(dir.filePath("Vocalith"), QFile::ReadOwner | QFile::ExeOwner);
             return dir.filePath("Vocalith/transcription.log");
         },
         true},
        {"full disk", [](const QTemporaryDir&) { return QStringLiteral("/dev/full"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.skipAsRoot && geteuid() == 0) {
            continue;  // permissions do not stop root
        }
        QTemporaryDir dir;
        LogCapture logs;
        const QString path = c.prepare(dir);
        FileTranscriptionLogStore store(path, fixedTime);
        store.persistSuccess(QStringLiteral("hello"), 1);  // returns normally

        const QStringList lines = logs.lines(storeCategory);
        // Exactly one line: the error stands alone, with no success message beside it.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("error Failed to persist transcription log error=")) << lines[0].toStdString();
        // Some reason must follow the equals sign.
        EXPECT_GT(lines[0].size(), QStringLiteral("error Failed to persist transcription log error=").size());
        // /dev/full is a device outside the temporary folder that opens normally and fails on
        // writing, so the checks for leftovers do not apply to it.
        if (path != QLatin1String("/dev/full")) {
            EXPECT_FALSE(QFileInfo(path).isFile());
            // No temporary file of the atomic first write is left behind.
            const QString folder = QFileInfo(path).absolutePath();
            // In the first case the folder never came into being, so there is nothing to list.
            if (QFileInfo(folder).isDir()) {
                // Write permission is given back so that QTemporaryDir can delete the folder
                // afterwards.
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
                EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 0);
            }
        }
    }
}

TEST(FileTranscriptionLogStore, EntryThatIsNotJsonIsSkipped)
{
    QTemporaryDir dir;
    LogCapture logs;
    const QString path = dir.filePath("transcription.log");
    FileTranscriptionLogStore store(path, fixedTime);
    // JSON has no form for NaN, so encoding fails before the file is touched and the log is not
    // even created.
    store.persistSuccess(QStringLiteral("hello"), std::nan(""));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_EQ(logs.lines(storeCategory), QStringList{"error Transcription logging skipped: could not encode entry"});
}

TEST(FileTranscriptionLogStore, DefaultPathFollowsXdgStateHome)
{
    // Unset and empty are kept apart here, so the variable can be restored to exactly the state it
    // had.
    const std::optional<QByteArray> savedState =
        qEnvironmentVariableIsSet("XDG_STATE_HOME") ? std::optional(qgetenv("XDG_STATE_HOME")) : std::nullopt;
    const QByteArray savedHome = qgetenv("HOME");
    // A known home makes the fallback path predictable on any machine.
    qputenv("HOME", "/home/tester");
    const std::pair<const char*, QString> cases[] = {
        {"/var/state", "/var/state/Vocalith/transcription.log"},
        {"/var/state/", "/var/state/Vocalith/transcription.log"},
        {"", "/home/tester/.local/state/Vocalith/transcription.log"},
        {"relative/state", "/home/tester/.local/state/Vocalith/transcription.log"},
    };
    // An absolute value is used with or without its trailing slash; an empty or relative one falls
    // back to .local/state under the home folder. EXPECT rather than ASSERT lets the loop finish,
    // so the environment is restored even after a mismatch.
    for (const auto& [value, expected] : cases) {
        qputenv("XDG_STATE_HOME", value);
        EXPECT_EQ(FileTranscriptionLogStore::defaultLogPath(), expected) << value;
    }
    if (savedState) {
        qputenv("XDG_STATE_HOME", *savedState);
    } else {
        qunsetenv("XDG_STATE_HOME");
    }
    qputenv("HOME", savedHome);
}

// The log holds transcripts: readable by its owner only, however it came to be, and never
// growing without bound. Past the bound the oldest entries go whole, and what stays reads byte
// for byte as it was written.
TEST(FileTranscriptionLogStore, OwnerOnlyAndRotatedKeepingTheNewestEntries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state/Vocalith/transcription.log"));
    constexpr qint64 bound = 4000;
    int counter = 0;
    // The clock reads counter by reference, so each entry is stamped that many seconds after the
    // fixed time.
    FileTranscriptionLogStore store(
        path, [&] { return fixedTime().addSecs(counter); }, bound);

    // With no umask, a file or folder created with default modes would be open to everyone; the
    // narrow permissions below must therefore come from the store itself.
    const mode_t previous = ::umask(0);
    store.persistSuccess(QStringLiteral("first"), 1);
    ::umask(previous);
    EXPECT_EQ(QFile::permissions(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(QFile::permissions(QFileInfo(path).absolutePath()) & (QFile::ReadOther | QFile::ReadGroup),
              QFileDevice::Permissions());

    // A log an earlier version left readable by others is narrowed at the next entry.
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QByteArray written = readAll(path);
    std::vector<QByteArray> entries{written};
    // The loop advances the very variable the clock reads. Declaring a new counter here would
    // freeze the timestamps and break the comparison.
    for (counter = 1; counter < 60; ++counter) {
        // The padding runs from 0 to 60 characters, for example 10 at counter 8, so entries differ
        // in size and the cut falls at varying places.
        const QString transcript =
            QStringLiteral("entry %1 ").arg(counter) + QString(counter % 7 * 10, QLatin1Char('x'));
        store.persistSuccess(transcript, counter);
        // The expected bytes are built apart from the file, with the same formatter and the blank
        // line added by hand.
        entries.push_back(
            *FileTranscriptionLogStore::formattedJSONData(
                {fixedTime().addSecs(counter), QStringLiteral("success"), double(counter), transcript, {}}) +
            "\n\n");
        const QByteArray now = readAll(path);
        ASSERT_LE(now.size(), bound);
        // The file is always the newest entries, whole, in order, ending with the one just written.
        QByteArray expected;
        // Walks back from the newest entry, taking whole entries while they fit in the file's
        // actual size. If the store had cut an entry in half, the sum would fall short of the file
        // and the comparison would fail. How many entries a rotation keeps is left open.
        for (auto it = entries.rbegin(); it != entries.rend() && expected.size() + it->size() <= now.size(); ++it) {
            expected.prepend(*it);
        }
        ASSERT_EQ(now, expected) << "after entry " << counter;
    }
    EXPECT_EQ(QFile::permissions(path) & (QFile::ReadOther | QFile::ReadGroup), QFileDevice::Permissions());
    const auto parsed = parseEntries(readAll(path));
    // Guards against a rotation that meets the bound by throwing nearly everything away.
    ASSERT_GE(parsed.size(), 10u);
    EXPECT_EQ(parsed.back().value("durationMs").toDouble(), 59.0);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("transcription.log")})
        << "no temporary left by a rotation";
}
