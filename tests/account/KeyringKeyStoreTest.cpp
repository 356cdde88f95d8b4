// The person's own keys in a real Secret Service: gnome-keyring-daemon, unlocked, on a private
// session bus that starts nothing by itself, under a scratch home.
#include "account/KeyringKeyStore.h"

#include "AccountTestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QThread>

#include <gtest/gtest.h>

using namespace vocalith;
using namespace vocalith::testing;

namespace {

// The well-known bus name that a Secret Service owns while it runs. Its presence on the bus is how
// these tests tell whether a keyring is up.
const QString secretsName = QStringLiteral("org.freedesktop.secrets");

// A session bus with no service files: a Secret Service is there only while the test runs one.
class BareSessionBus {
public:
    // Writes a bus configuration, starts dbus-daemon on it and points this process at the new bus.
    // The environment is changed last, so both early returns leave it as it was. Failures are
    // recorded with ADD_FAILURE because ASSERT macros return from a function and cannot be used in
    // a constructor.
    BareSessionBus()
    {
        // Saved before any step that can fail, because the destructor writes it back however far
        // the constructor came.
        m_saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QString config = m_scratch.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            ADD_FAILURE() << "cannot write the bus configuration";
            return;
        }
        // No service directory is listed, so asking for a missing name cannot start a program. The
        // policy lets a client own whatever name it asks for, which the keyring daemon needs to
        // claim its own. The socket is created inside the scratch directory.
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   m_scratch.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        const QString output = m_scratch.filePath(QStringLiteral("address"));
        // With --nofork the daemon stays the direct child, so the signal and the wait in the
        // destructor reach it. Its address goes to standard output, which is the file that is then
        // searched for the "unix:" line.
        if (m_process.start(QStringLiteral("dbus-daemon"),
                            {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")},
                            output, {}, m_scratch.filePath(QStringLiteral("err")))) {
            m_address = test::waitForOutputLine(m_process, output, "unix:");
        }
        if (m_address.isEmpty()) {
            ADD_FAILURE() << "dbus-daemon did not start";
            return;
        }
        // The searched prefix is put back, since a D-Bus address must begin with its transport.
        m_address.prepend(QStringLiteral("unix:"));
        // This has to come before the first use of QDBusConnection::sessionBus(): Qt opens that
        // connection once and keeps it, so a later change of the variable would not move it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    }
    // Puts the environment back, then asks the daemon to end and kills it after ten seconds, so
    // that a hanging daemon cannot hold up the end of the suite.
    ~BareSessionBus()
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_saved);
        m_process.signal(SIGTERM);
        if (!m_process.waitForExit(10000)) {
            m_process.killAndWait();
        }
    }

private:
    // Declared first and therefore destroyed last: the directory holds the daemon's socket,
    // configuration and logs and must outlive the process object.
    QTemporaryDir m_scratch;
    test::ChildProcess m_process;
    QString m_address;
    QByteArray m_saved;
};

// Asks the bus whether the name has an owner and does not speak to the owner itself. A keyring
// that is stopped but still connected therefore counts as present.
bool secretsOnBus()
{
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(secretsName).value();
}

// Polls the condition while keeping the event loop alive. The condition is tested before the
// deadline, so one that already holds succeeds even with a timeout of zero.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Work delivered through this thread's event loop moves on only here. processEvents
        // returns early when nothing is pending, and the short sleep after it keeps the loop from
        // spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

class KeyringTest : public ::testing::Test {
protected:
    // One bus for the whole suite: the keyring thread's GLib keeps its bus connection for the
    // process's life.
    static void SetUpTestSuite()
    {
        s_home = new ScratchHome;
        s_bus = new BareSessionBus;
    }
    static void TearDownTestSuite()
    {
        // The order matters: stopping the keyring asks the bus whether the name is gone, so the
        // bus must still run, and the keyring's log lies in the home, which goes last.
        stopKeyring();
        delete s_bus;
        delete s_home;
    }

    // The keyring runs for the whole session, as on a desktop: libsecret keeps its session with
    // the daemon for the process's life, and a daemon started again is another one to it.

    // gnome-keyring-daemon with its login keyring unlocked (created on first start) under the
    // scratch home.
    void startKeyring()
    {
        // A running keyring is shared, so a test can call this without knowing what ran before it.
        if (s_keyring && s_keyring->isRunning()) {
            return;
        }
        s_keyring = std::make_unique<test::ChildProcess>();
        // Must be asked for before the start, because the daemon reads the unlock password from
        // its standard input.
        s_keyring->keepStandardInputOpen();
        ASSERT_TRUE(s_keyring->start(
            QStringLiteral("gnome-keyring-daemon"),
            {QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--foreground")},
            s_home->path() + QStringLiteral("/keyring.log")));
        // Sent without a line end, which would become part of the password. Closing the input next
        // marks where the password ends. Later starts must send the same password to unlock the
        // login keyring that the first one created.
        s_keyring->writeStandardInput("test-password");
        s_keyring->closeStandardInput();
        ASSERT_TRUE(waitFor(secretsOnBus)) << readFile(s_home->path() + QStringLiteral("/keyring.log")).toStdString();
    }

    static void stopKeyring()
    {
        // Does nothing without a keyring, so it can be called twice, as happens when a test has
        // stopped it before the suite ends.
        if (s_keyring) {
            s_keyring->killAndWait();
            s_keyring.reset();
            // The process is gone at this point, but the bus may take a moment to drop its name.
            // Without the wait, the next startKeyring could take the old name for the new
            // daemon's.
            waitFor([] { return !secretsOnBus(); });
        }
    }

    // What an independent client (libsecret's secret-tool) finds for the key, "" for nothing.
    static QString lookedUp(const char* entry)
    {
        QByteArray output;
        // The attributes server and user are what the store must put on its items for another
        // client to find them. Output that is not a terminal gets no added line end from
        // secret-tool, so the result can be compared exactly.
        test::ChildProcess::run(QStringLiteral("secret-tool"),
                                {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("Vocalith"),
                                 QStringLiteral("user"), QLatin1String(entry)},
                                20000, &output);
        return QString::fromUtf8(output);
    }

    // Whether any file under the scratch home holds `text` as it is.
    static bool anyFileHolds(const QByteArray& text)
    {
        // The Hidden flag makes the walk enter dot directories too, where programs commonly keep
        // their data. Without it a plain copy there would go unnoticed.
        QDirIterator it(s_home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text)) {
                return true;
            }
        }
        return false;
    }

    static ScratchHome* s_home;
    static BareSessionBus* s_bus;
    // Null means that no keyring was started or that it was stopped on purpose; startKeyring and
    // stopKeyring both go by this.
    static std::unique_ptr<test::ChildProcess> s_keyring;
};

ScratchHome* KeyringTest::s_home = nullptr;
BareSessionBus* KeyringTest::s_bus = nullptr;
std::unique_ptr<test::ChildProcess> KeyringTest::s_keyring;

const TranscriptionProvider openAI = TranscriptionProvider::openAI;
const TranscriptionProvider deepgram = TranscriptionProvider::deepgram;

}  // namespace

TEST_F(KeyringTest, StoresEachKeyInTheSecretServiceAndNeverInAFile)
{
    startKeyring();
    const QString key = QStringLiteral("sk-proj-0123456789abcdefWXYZ");
    // The spaces in front and the line end behind are trimmed before storing: the read below gives
    // back the bare key.
    ASSERT_TRUE(awaitTask(KeyringKeyStore::write(openAI, QStringLiteral("  ") + key + QStringLiteral("\n"))).ok());
    ASSERT_TRUE(KeyringKeyStore::writeNow(deepgram, QStringLiteral("dg-0123456789abcdef")).ok());

    EXPECT_EQ(awaitTask(KeyringKeyStore::read(openAI)).value(), key);
    EXPECT_EQ(KeyringKeyStore::readNow(deepgram).value(), QStringLiteral("dg-0123456789abcdef"));
    EXPECT_EQ(lookedUp("openai-api-key"), key);
    // Searched while the key is still stored, since after a removal a plain copy might be gone as
    // well.
    EXPECT_FALSE(anyFileHolds(key.toUtf8()));
    EXPECT_EQ(KeyringKeyStore::masked(key), QStringLiteral("…WXYZ"));

    // A new key replaces the old one; removing leaves none.
    ASSERT_TRUE(KeyringKeyStore::writeNow(openAI, QStringLiteral("sk-second-key-0000")).ok());
    EXPECT_EQ(KeyringKeyStore::readNow(openAI).value(), QStringLiteral("sk-second-key-0000"));
    ASSERT_TRUE(awaitTask(KeyringKeyStore::remove(openAI)).ok());
    // A missing key reads as a success with an empty string, unlike a missing Secret Service,
    // which reads as an error.
    EXPECT_EQ(KeyringKeyStore::readNow(openAI).value(), QString());
    EXPECT_EQ(KeyringKeyStore::readNow(deepgram).value(), QStringLiteral("dg-0123456789abcdef"));
    // The keyring is shared by the suite, so what a test stores it also removes.
    ASSERT_TRUE(KeyringKeyStore::removeNow(deepgram).ok());
}

TEST_F(KeyringTest, RefusesBadKeysAndKeepsTheStoredOne)
{
    startKeyring();
    ASSERT_TRUE(KeyringKeyStore::writeNow(openAI, QStringLiteral("sk-good-key-1234")).ok());
    // The cases also fix the order of the checks. White space at the ends is trimmed first, so "
    // \t \n" is reported as empty and not as a line break. A line break inside is reported ahead
    // of other white space, so "sk-abc\ndef" gets the message about pasting one line.
    const struct {
        const char* name;
        QString key;
        QString error;
    } cases[] = {
        {"empty", QString(), QStringLiteral("The key is empty.")},
        {"white space", QStringLiteral(" \t \n"), QStringLiteral("The key is empty.")},
        {"line break inside", QStringLiteral("sk-abc\ndef"),
         QStringLiteral("The key holds a line break: paste the key alone, on one line.")},
        {"two keys pasted", QStringLiteral("sk-abc\r\nsk-def"),
         QStringLiteral("The key holds a line break: paste the key alone, on one line.")},
        {"space inside", QStringLiteral("sk abc"),
         QStringLiteral("The key holds white space or control characters inside it.")},
        {"control character", QStringLiteral("sk-\x1b[0mabc"),
         QStringLiteral("The key holds white space or control characters inside it.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<void> written = awaitTask(KeyringKeyStore::write(openAI, c.key));
        ASSERT_FALSE(written.ok());
        EXPECT_TRUE(written.error().is(KeyringError::invalidKey));
        EXPECT_EQ(written.error().description, c.error);
        // Checked inside the loop, so that a refused write that still touched the stored key is
        // traced to its case.
        EXPECT_EQ(KeyringKeyStore::readNow(openAI).value(), QStringLiteral("sk-good-key-1234"));
    }
    ASSERT_TRUE(KeyringKeyStore::removeNow(openAI).ok());
}

// The keyring stops answering, then goes away, while a key is being stored: the write fails
// with a message and the keyring, started again, still holds the key from before.
TEST_F(KeyringTest, AKeyringThatVanishesMidWriteLeavesTheOldKey)
{
    startKeyring();
    ASSERT_TRUE(KeyringKeyStore::writeNow(openAI, QStringLiteral("sk-before-vanishing")).ok());
    // A stopped process keeps its bus connection and its name, so the write finds a keyring that
    // does not answer instead of none at all.
    s_keyring->signal(SIGSTOP);
    // Shared with the coroutine, so the place for the result still exists if a failed assertion
    // ends the test before the write does.
    auto writing = std::make_shared<std::optional<Result<void>>>();
    // The pointer is passed as a parameter and not captured: parameters are copied into the
    // coroutine's frame, while captures live in the lambda object, which is gone after this
    // statement. The task runs at once up to its first suspension.
    [](std::shared_ptr<std::optional<Result<void>>> out) -> QCoro::Task<> {
        out->emplace(co_await KeyringKeyStore::write(TranscriptionProvider::openAI, QStringLiteral("sk-half-written")));
    }(writing);
    // Stopped before the write began, so the write cannot have finished: it is waiting on the
    // keyring, or will find it gone.
    s_keyring->killAndWait();
    // Cleared by hand so that startKeyring below launches a new daemon.
    s_keyring.reset();
    // An unanswered D-Bus call takes about 25 seconds to time out by default, which is longer than
    // the usual limit of waitFor.
    ASSERT_TRUE(waitFor([&] { return writing->has_value(); }, 90000));
    const Result<void>& written = **writing;
    ASSERT_FALSE(written.ok());
    EXPECT_FALSE(written.error().description.isEmpty());
    // Error text may be shown or logged, so it must not carry the key.
    EXPECT_FALSE(written.error().description.contains(QStringLiteral("sk-half-written")));

    startKeyring();
    // The new daemon reads the files left in the same home. A separate process does the lookup
    // because libsecret in this one still holds its session with the killed daemon.
    EXPECT_EQ(lookedUp("openai-api-key"), QStringLiteral("sk-before-vanishing"));
    stopKeyring();
}

TEST_F(KeyringTest, WithoutASecretServiceNothingIsStoredAndTheEnvironmentIsOffered)
{
    // An earlier test may have left the keyring running, and this one depends on its absence.
    stopKeyring();
    ASSERT_FALSE(secretsOnBus());
    EXPECT_FALSE(KeyringKeyStore::availability().available);
    const Result<void> written = KeyringKeyStore::writeNow(openAI, QStringLiteral("sk-nowhere-to-go"));
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(written.error().is(KeyringError::unavailable));
    EXPECT_TRUE(written.error().description.contains(QStringLiteral("never kept in a plain file")));
    EXPECT_TRUE(written.error().description.contains(QStringLiteral("OPENAI_API_KEY")));
    // Reading must report the missing service too; an empty value would look like a key that was
    // never set.
    EXPECT_TRUE(KeyringKeyStore::readNow(openAI).error().is(KeyringError::unavailable));
    EXPECT_FALSE(anyFileHolds("sk-nowhere-to-go"));
}

// `vocalith key` as a person runs it: the key from standard input, never from the command line,
// and never printed back in full.
TEST_F(KeyringTest, TheKeyCommandTakesTheKeyFromStandardInputOnly)
{
    startKeyring();
    QTemporaryDir scratch;
    // Runs the program once and gives its exit code, or -1 when it does not start or does not end
    // within a minute. That value cannot be mistaken for the 0, 1 and 2 expected below.
    const auto vocalith = [&](const QStringList& args, const QByteArray& input, QString* output) {
        test::ChildProcess child;
        child.keepStandardInputOpen();
        const QString out = scratch.filePath(QStringLiteral("out"));
        // Removes the last run's output, so that the checks cannot match old text.
        QFile::remove(out);
        if (!child.start(QStringLiteral(VOCALITH_EXECUTABLE), args, out, {QStringLiteral("VOCALITH_LOG=stderr")})) {
            return -1;
        }
        child.writeStandardInput(input);
        // The end of input lets a command that reads to the end finish; with an empty input it
        // sees the end at once.
        child.closeStandardInput();
        if (!child.waitForExit(60000)) {
            child.killAndWait();
            return -1;
        }
        *output = readFile(out);
        return child.exitCode();
    };
    const QString key = QStringLiteral("sk-from-standard-input-5678");
    QString output;
    EXPECT_EQ(vocalith({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("openai")}, key.toUtf8() + "\n",
                       &output),
              0)
        << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("Stored the OpenAI key (…5678) in the keyring.")))
        << output.toStdString();
    EXPECT_FALSE(output.contains(key));
    EXPECT_EQ(lookedUp("openai-api-key"), key);

    // Wrong usage gives 2, while a key that was read and then refused gives 1, as in the two runs
    // after this.
    EXPECT_EQ(
        vocalith({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("openai"), QStringLiteral("sk-argv")},
                 {}, &output),
        2);
    EXPECT_TRUE(output.contains(QStringLiteral("never from the command line"))) << output.toStdString();
    EXPECT_EQ(
        vocalith({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("openai")}, "sk-one\nsk-two\n", &output),
        1);
    EXPECT_TRUE(output.contains(QStringLiteral("line break"))) << output.toStdString();
    EXPECT_EQ(vocalith({QStringLiteral("key"), QStringLiteral("set"), QStringLiteral("openai")}, "  \n", &output), 1);
    EXPECT_TRUE(output.contains(QStringLiteral("The key is empty."))) << output.toStdString();
    // None of the three refused commands touched the key stored by the first.
    EXPECT_EQ(lookedUp("openai-api-key"), key);

    EXPECT_EQ(vocalith({QStringLiteral("key"), QStringLiteral("status")}, {}, &output), 0);
    EXPECT_TRUE(output.contains(QStringLiteral("OpenAI: keyring …5678"))) << output.toStdString();
    EXPECT_FALSE(output.contains(key));
    EXPECT_EQ(vocalith({QStringLiteral("key"), QStringLiteral("remove"), QStringLiteral("openai")}, {}, &output), 0);
    EXPECT_EQ(lookedUp("openai-api-key"), QString());
}
