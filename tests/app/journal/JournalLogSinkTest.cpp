// Both executables send their log lines to the journal with the fields the journal is searched
// by, and to standard error when there is no journal or VOCALITH_LOG=stderr. Each runs as users
// run it, in a mount namespace where /run is a scratch folder whose journal socket the test reads.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Handed to each run as OPENAI_API_KEY and then looked for in the fields that entries() keeps, so
// a key that slips into the message or another kept field fails the test.
const QString secretKey = QStringLiteral("sk-journal-secret");

// A datagram socket where libsystemd expects the journal, read without waiting once the
// program has ended.
class JournalSocket {
public:
    // Has to run before the program starts: runEdit mounts runDir over /run, so the socket made
    // here is seen there as /run/systemd/journal/socket. When a step fails m_fd stays -1, which
    // bound() reports.
    explicit JournalSocket(const QString& runDir)
    {
        const QString dir = runDir + QStringLiteral("/systemd/journal");
        QDir().mkpath(dir);
        const QByteArray path = QFile::encodeName(dir + QStringLiteral("/socket"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // A path exactly as long as sun_path is refused too, because the zero that ends it, left
        // over from the value-initialised address, needs a byte of its own.
        if (size_t(path.size()) >= sizeof address.sun_path) {
            return;
        }
        std::copy(path.begin(), path.end(), address.sun_path);
        // SOCK_NONBLOCK is what ends the loop in entries(): with the queue empty, recv returns -1
        // instead of waiting. SOCK_CLOEXEC keeps the descriptor out of the programs started later.
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // A socket that cannot be bound is closed and m_fd set back to -1 in one step, so the
        // destructor does not close the same number again.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(std::exchange(m_fd, -1));
        }
    }
    ~JournalSocket()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // The object owns its descriptor, and a copy would close it a second time. The test therefore
    // builds it in place with optional::emplace.
    JournalSocket(const JournalSocket&) = delete;
    JournalSocket& operator=(const JournalSocket&) = delete;

    bool bound() const { return m_fd >= 0; }

    // Each entry's fields, without the CODE_ fields that only say where in the source it was sent.
    QList<QStringList> entries() const
    {
        // Reading takes the datagrams off the queue, so a second call returns only what arrived
        // since the first.
        QList<QStringList> entries;
        // One recv takes one datagram, which is one entry; bytes beyond this size would be cut
        // off.
        char buffer[65536];
        for (ssize_t size; (size = ::recv(m_fd, buffer, sizeof buffer, 0)) > 0;) {
            // Counts on each field being a single NAME=value line; a value with a line break in it
            // would come apart into several fields.
            QStringList fields = QString::fromUtf8(buffer, size).split(u'\n', Qt::SkipEmptyParts);
            // Dropping these also fixes the positions the test relies on, with MESSAGE at index 0
            // and PRIORITY after it.
            fields.removeIf([](const QString& field) { return field.startsWith(QLatin1String("CODE_")); });
            entries << fields;
        }
        return entries;
    }

private:
    int m_fd = -1;
};

// Tries the same unshare options that runEdit needs. A missing unshare counts as a no as well,
// since execute then returns a negative number.
bool canMountPrivately()
{
    return QProcess::execute(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}) == 0;
}

struct EditRun {
    // Stays -1 when the program did not finish, which the test's check for exit code 1 then
    // rejects.
    int exitCode = -1;
    QString err;
};

// `program edit` against a closed port, so that it logs and fails at once. The state folder is a
// file, so that saving the request log fails too and an error line is written before the info line.
EditRun runEdit(const QString& program, const QString& runDir, const QString& home, const QString& log)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the caller's shell would otherwise choose the log's destination. An
    // empty `log` leaves the variable unset rather than set to nothing.
    environment.remove(QStringLiteral("VOCALITH_LOG"));
    if (!log.isEmpty()) {
        environment.insert(QStringLiteral("VOCALITH_LOG"), log);
    }
    environment.insert(QStringLiteral("HOME"), home);
    // The last part must match the name of the file the test creates in `home`; without that file
    // the folder could be created and no error line would be logged.
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state-is-a-file"));
    environment.insert(QStringLiteral("OPENAI_API_KEY"), secretKey);
    environment.insert(QStringLiteral("VOCALITH_OPENAI_BASE_URL"), QStringLiteral("http://127.0.0.1:1"));
    QProcess process;
    process.setProcessEnvironment(environment);
    // After `sh -c script`, the first argument becomes $0, here runDir, and the rest become "$@",
    // here the program and its arguments. The program runs only if the mount worked, and exec puts
    // it in the shell's place, so the exit code is its own.
    process.start(QStringLiteral("unshare"),
                  {QStringLiteral("-rm"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                   QStringLiteral("mount --bind \"$0\" /run && exec \"$@\""), runDir, program, QStringLiteral("edit"),
                   QStringLiteral("--instruction"), QStringLiteral("make it loud")});
    process.write("hello");
    // Ends the program's standard input after "hello", so that reading to the end can finish.
    process.closeWriteChannel();
    EditRun run;
    if (!process.waitForFinished(60000)) {
        // After the kill comes a second wait, so the process is gone before its QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program.toStdString() << " did not finish";
        return run;
    }
    run.exitCode = process.exitCode();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

TEST(JournalLogSink, EachExecutableLogsToTheJournalOrElseToStandardError)
{
    if (!canMountPrivately()) {
        GTEST_SKIP() << "unshare -rm is not permitted here";
    }
    // The counts come from runEdit: "hello" has 5 characters and "make it loud" has 12.
    const QString submitting =
        QStringLiteral("Submitting edit request model=gpt-5-mini selectedChars=5 instructionChars=12");
    // Only the first mode expects journal entries. The second has a socket as well, so its empty
    // journal shows that the variable wins over a journal that could be reached.
    const struct {
        const char* name;
        bool socket;
        const char* log;
        bool toJournal;
    } modes[] = {
        {"journal", true, "", true},
        {"VOCALITH_LOG=stderr", true, "stderr", false},
        {"no journal socket", false, "", false},
    };
    for (const char* program : {VOCALITH_FRONT, VOCALITH_DESKTOP}) {
        for (const auto& mode : modes) {
            SCOPED_TRACE(std::string(program) + ", " + mode.name);
            // Declared before `journal`, so the socket is closed before its folder is removed.
            QTemporaryDir runDir;
            QTemporaryDir home;
            QFile(home.filePath(QStringLiteral("state-is-a-file"))).open(QIODevice::WriteOnly);
            std::optional<JournalSocket> journal;
            if (mode.socket) {
                journal.emplace(runDir.path());
                ASSERT_TRUE(journal->bound());
            }

            const EditRun run =
                runEdit(QString::fromLocal8Bit(program), runDir.path(), home.path(), QString::fromLatin1(mode.log));
            ASSERT_EQ(run.exitCode, 1) << run.err.toStdString();
            // Datagrams stay queued after their sender has exited, so reading now misses nothing.
            const QList<QStringList> entries = journal ? journal->entries() : QList<QStringList>();
            if (!mode.toJournal) {
                EXPECT_TRUE(entries.isEmpty());
                // The line break in front means the info line cannot come first, while the next
                // check wants the error line at the very start; together they fix the order.
                EXPECT_TRUE(run.err.contains(QStringLiteral("\nINFO OpenAIEditClient: ") + submitting + u'\n'))
                    << run.err.toStdString();
                EXPECT_TRUE(run.err.startsWith(QStringLiteral("ERROR OpenAIEditClient: Failed to persist edit request "
                                                              "payload error=Could not create the directory ")))
                    << run.err.toStdString();
                continue;
            }
            EXPECT_FALSE(run.err.contains(QLatin1String("OpenAIEditClient"))) << run.err.toStdString();
            ASSERT_EQ(entries.size(), 2);
            // Only the beginning is compared, since the rest names a temporary folder. value(0)
            // gives an empty string for an entry without fields, where [0] would be out of range.
            EXPECT_TRUE(entries[0].value(0).startsWith(QStringLiteral(
                "MESSAGE=Failed to persist edit request payload error=Could not create the directory ")));
            // Priority 3 is syslog's level for errors and 6 its level for information, so the two
            // entries also check how levels are mapped.
            EXPECT_EQ(entries[0].mid(1),
                      (QStringList{QStringLiteral("PRIORITY=3"), QStringLiteral("SYSLOG_IDENTIFIER=vocalith"),
                                   QStringLiteral("VOCALITH_SUBSYSTEM=app.vocalith.Vocalith"),
                                   QStringLiteral("VOCALITH_CATEGORY=OpenAIEditClient")}));
            EXPECT_EQ(entries[1], (QStringList{QStringLiteral("MESSAGE=") + submitting, QStringLiteral("PRIORITY=6"),
                                               QStringLiteral("SYSLOG_IDENTIFIER=vocalith"),
                                               QStringLiteral("VOCALITH_SUBSYSTEM=app.vocalith.Vocalith"),
                                               QStringLiteral("VOCALITH_CATEGORY=OpenAIEditClient")}));
            for (const QStringList& entry : entries) {
                EXPECT_FALSE(entry.join(u'\n').contains(secretKey));
            }
        }
    }
}
