/*
 * Tests the D-Bus channel by which a new start of the program reaches the instance already
 * running. A test registers an InstanceChannel on a private session bus and plays the other side
 * either from a worker thread or by running the real executable, while its own thread processes
 * events so that the channel can answer. The tests share one bus, so each has to leave the service
 * name free for the next. The last test joins the channel to a GoogleSignInService and follows a
 * sign-in from the opened page to the tokens.
 */
#include "account/InstanceChannel.h"
#include "AccountTestSupport.h"
#include "account/GoogleSignInService.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace vocalith {
namespace {

using testing::LogCapture;
using testing::PrivateSessionBus;
using testing::ScratchHome;

// Runs `call` on a thread of its own while this thread keeps serving the bus, as a client in
// another process would.
template <typename T> T fromOtherThread(std::function<T()> call)
{
    // Set after the result is written and read in the loop below, so once it is true the result is
    // complete.
    std::atomic<bool> done{false};
    T result{};
    std::thread worker([&] {
        result = call();
        done = true;
    });
    // A blocking call from this thread would wait for an answer that this thread itself has to
    // give. The loop has no time limit of its own, so the call must end by itself.
    while (!done) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    worker.join();
    return result;
}

struct CommandRun {
    // Stays at -1 when the program could not be started, which matches neither the 0 nor the 1
    // that the tests expect.
    int exitCode = -1;
    QByteArray output;  // standard output
    QByteArray errors;  // standard error
    QByteArray all() const { return output + errors; }
};

// Relies on the environment of the test run: with VOCALITH_BINARY_DIR unset the path shrinks to
// "/src/app/vocalith".
QString vocalithExecutable()
{
    return qEnvironmentVariable("VOCALITH_BINARY_DIR") + QStringLiteral("/src/app/vocalith");
}

// A file that cannot be opened reads as empty, the same as one with nothing in it.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `vocalith ARGUMENTS` as the desktop or a key binding starts it. This thread keeps serving the
// bus meanwhile, unless `serveBus` is false: then an instance owned here hangs.
CommandRun runVocalith(const QStringList& arguments, const QStringList& environment = {}, bool serveBus = true)
{
    // Removed with its files when this function returns, so both outputs are read into the result
    // before that.
    QTemporaryDir scratch;
    const QString output = scratch.filePath(QStringLiteral("output"));
    const QString errors = scratch.filePath(QStringLiteral("errors"));
    test::ChildProcess process;
    CommandRun run;
    if (!process.start(vocalithExecutable(), arguments, output, environment, errors)) {
        return run;
    }
    // Two minutes, a last resort against a hang. Tests that care about speed measure it
    // themselves.
    const QDeadlineTimer deadline(120000);
    while (process.isRunning() && !deadline.hasExpired()) {
        // Without this call the messages for a channel on this thread stay unanswered, which is
        // how a hung instance is imitated.
        if (serveBus) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        QThread::msleep(10);
    }
    process.killAndWait();  // only if it ran out of time
    run.exitCode = process.exitCode();
    run.output = readAll(output);
    run.errors = readAll(errors);
    return run;
}

class InstanceChannelTest : public ::testing::Test {
protected:
    // One bus serves the whole suite, so names and connections outlast a single test.
    static void SetUpTestSuite() { s_bus = new PrivateSessionBus; }
    static void TearDownTestSuite()
    {
        // Qt keeps named connections until they are disconnected by name, so they are closed here,
        // before their bus goes away.
        for (const QString& name : s_connections) {
            QDBusConnection::disconnectFromBus(name);
        }
        delete s_bus;
    }

    // Each party needs a name of its own: connectToBus() returns the existing connection when the
    // name is in use, and two channels would then be one and the same client to the bus.
    static QDBusConnection connection(const QString& name)
    {
        s_connections.insert(name);
        return QDBusConnection::connectToBus(s_bus->address(), name);
    }

    ScratchHome home;
    static PrivateSessionBus* s_bus;
    static QSet<QString> s_connections;
};

PrivateSessionBus* InstanceChannelTest::s_bus = nullptr;
QSet<QString> InstanceChannelTest::s_connections;

TEST_F(InstanceChannelTest, OneInstanceOwnsTheNameAndReceivesHandOvers)
{
    const QDBusConnection client = connection(QStringLiteral("client"));
    using HandOver = InstanceChannel::HandOver;
    EXPECT_EQ(
        fromOtherThread<HandOver>([&] { return InstanceChannel::sendURL(QStringLiteral("vocalith://x"), client); }),
        HandOver::notRunning)
        << "nothing runs yet";
    // Both kinds of hand-over are tried before anything is registered, to show that they report
    // the absence and do not wait.
    EXPECT_FALSE(fromOtherThread<bool>([&] { return InstanceChannel::activateRunningInstance(client); }));

    InstanceChannel first(connection(QStringLiteral("first")));
    ASSERT_TRUE(first.registerInstance());
    // Uses a separate connection, so the two compete for the name as two processes would.
    InstanceChannel second(connection(QStringLiteral("second")));
    EXPECT_FALSE(second.registerInstance());
    EXPECT_FALSE(second.isRegistered());

    QStringList urls;
    int activations = 0;
    // The handler's return value travels back to the sender: true becomes accepted, false becomes
    // refused.
    first.setURLHandler([&](const QString& url) {
        urls.append(url);
        return !url.contains(QStringLiteral("refuse-me"));
    });
    QObject::connect(&first, &InstanceChannel::activationRequested, [&] { ++activations; });
    // A little over 1 MiB, to show that a long callback crosses the bus whole. It is compared in
    // full below.
    const QString callback = QStringLiteral("vocalith://auth/callback?access_token=") +
                             QString(1024 * 1024, QLatin1Char('a')) + QStringLiteral("&refresh_token=r");
    EXPECT_EQ(fromOtherThread<HandOver>([&] { return InstanceChannel::sendURL(callback, client); }),
              HandOver::accepted);
    EXPECT_EQ(fromOtherThread<HandOver>(
                  [&] { return InstanceChannel::sendURL(QStringLiteral("https://evil.example/"), client); }),
              HandOver::refused)
        << "only vocalith: URLs are taken";
    EXPECT_EQ(fromOtherThread<HandOver>([&] {
                  return InstanceChannel::sendURL(QStringLiteral("vocalith://auth/callback?refuse-me"), client);
              }),
              HandOver::refused)
        << "the handler's answer is the caller's";
    EXPECT_TRUE(fromOtherThread<bool>([&] { return InstanceChannel::activateRunningInstance(client); }));
    // Three addresses were sent, but the https one was refused before it reached the handler,
    // which leaves the callback and the one with "refuse-me".
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls.at(0), callback);
    EXPECT_EQ(activations, 1);
}

// A method of the instance's interface, called as another process would; true on a reply.
bool callInstance(const QDBusConnection& client, const QString& method)
{
    return fromOtherThread<bool>([&] {
        QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(InstanceChannel::serviceName),
                                                           QString::fromLatin1(InstanceChannel::objectPath),
                                                           QString::fromLatin1(InstanceChannel::interfaceName), method);
        // The 10 s limit also bounds the loop in fromOtherThread(). An unknown method yields an
        // error message, not a reply, and so false.
        return QDBusConnection(client).call(call, QDBus::Block, 10000).type() == QDBusMessage::ReplyMessage;
    });
}

TEST_F(InstanceChannelTest, PushToTalkEdgesReachTheirSignals)
{
    InstanceChannel channel(connection(QStringLiteral("edges")));
    ASSERT_TRUE(channel.registerInstance());
    QStringList edges;
    QObject::connect(&channel, &InstanceChannel::pressRequested, [&] { edges << QStringLiteral("press"); });
    QObject::connect(&channel, &InstanceChannel::releaseRequested, [&] { edges << QStringLiteral("release"); });
    QObject::connect(&channel, &InstanceChannel::toggleRequested, [&] { edges << QStringLiteral("toggle"); });

    const QDBusConnection client = connection(QStringLiteral("edgesClient"));
    // Repeats are passed on as they come; the dictation decides what a repeat means.
    for (const char* method : {"Press", "Press", "Release", "Toggle", "Release"}) {
        // Each call waits for its reply before the next is made, so the order of the edges is
        // certain.
        EXPECT_TRUE(callInstance(client, QString::fromLatin1(method))) << method;
    }
    EXPECT_FALSE(callInstance(client, QStringLiteral("Hold"))) << "only the interface's own methods answer";
    // Five entries for six calls: the unknown method raised no signal.
    EXPECT_EQ(edges, (QStringList{"press", "press", "release", "toggle", "release"}));
}

// A compositor's key binding runs `vocalith press`, `release` or `toggle` on each key edge.
TEST_F(InstanceChannelTest, PushToTalkCommandsReachTheRunningInstance)
{
    InstanceChannel channel(connection(QStringLiteral("bindings")));
    ASSERT_TRUE(channel.registerInstance());
    QStringList edges;
    QObject::connect(&channel, &InstanceChannel::pressRequested, [&] { edges << QStringLiteral("press"); });
    QObject::connect(&channel, &InstanceChannel::releaseRequested, [&] { edges << QStringLiteral("release"); });
    QObject::connect(&channel, &InstanceChannel::toggleRequested, [&] { edges << QStringLiteral("toggle"); });

    const QStringList commands{QStringLiteral("press"), QStringLiteral("release"), QStringLiteral("toggle")};
    for (const QString& command : commands) {
        // Runs each command to its end before the next starts, so the recorded edges can be
        // compared with the list of commands in order.
        const CommandRun run = runVocalith({command});
        EXPECT_EQ(run.exitCode, 0) << command.toStdString() << ": " << run.all().toStdString();
        // Success prints nothing on either stream.
        EXPECT_EQ(run.all(), QByteArray()) << command.toStdString();
    }
    EXPECT_EQ(edges, commands);
}

TEST_F(InstanceChannelTest, PushToTalkCommandSaysWhyTheEdgeDidNotArrive)
{
    // Who holds the service name when the command runs: nobody, a connection that offers no object
    // behind it, or a real channel whose thread does not process events.
    enum class Owner { none, nameWithoutObject, hungInstance };
    struct Case {
        const char* name;
        Owner owner;
        QStringList environment;
        QByteArray message;  // the whole of standard error, or its start when it ends in ": "
    };
    const Case cases[] = {
        {"no instance", Owner::none, {}, "vocalith: Vocalith is not running; start it first\n"},
        {"no session bus",
         Owner::none,
         {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + home.path() + QStringLiteral("/no-bus")},
         "vocalith: cannot reach the session bus: "},
        {"name owned by something else", Owner::nameWithoutObject, {}, "vocalith: Vocalith did not take press: "},
        {"instance that does not answer",
         Owner::hungInstance,
         {},
         "vocalith: Vocalith did not answer press within 2 s\n"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString serviceName = QString::fromLatin1(InstanceChannel::serviceName);
        // A new connection for each round, numbered so that no earlier one is picked up again.
        QDBusConnection owner = connection(QStringLiteral("owner%1").arg(++round));
        std::unique_ptr<InstanceChannel> hung;
        if (c.owner == Owner::nameWithoutObject) {
            ASSERT_TRUE(owner.registerService(serviceName));
        } else if (c.owner == Owner::hungInstance) {
            // Registers on the same connection that the cleanup below uses to give up the name.
            hung = std::make_unique<InstanceChannel>(owner);
            ASSERT_TRUE(hung->registerInstance());
        }

        QElapsedTimer clock;
        clock.start();
        // Events are left unprocessed for the hung instance alone. Its name is taken, so the
        // command finds an owner and then runs into its own limit of 2 s.
        const CommandRun run = runVocalith({QStringLiteral("press")}, c.environment, c.owner != Owner::hungInstance);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.output, QByteArray());
        // A message ending in ": " is followed by a reason that depends on the system, so only its
        // start is fixed. The 1 added to the size stands for the newline: after the 40 characters
        // of "vocalith: cannot reach the session bus: " there must be more than 41 in all, so at
        // least one of reason.
        if (c.message.endsWith(": ")) {
            EXPECT_TRUE(run.errors.startsWith(c.message)) << run.errors.toStdString();
            EXPECT_GT(run.errors.size(), c.message.size() + 1) << "it says why";
        } else {
            EXPECT_EQ(run.errors, c.message);
        }
        EXPECT_EQ(run.errors.count('\n'), 1) << "one line: " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.endsWith('\n'));
        // Leaves ample room above the 2 s that the command itself waits, to allow for a slow start
        // of the process.
        EXPECT_LT(clock.elapsed(), 10000) << "a key binding's command must not hang";

        // The channel goes first, then the plain registration, so that the next round finds the
        // name free.
        hung.reset();
        owner.unregisterService(serviceName);
    }
}

TEST_F(InstanceChannelTest, NameIsFreedWithTheInstance)
{
    {
        // Its connection stays open until the suite ends, so it is the channel's destructor that
        // must release the name, not a disconnect.
        InstanceChannel gone(connection(QStringLiteral("gone")));
        ASSERT_TRUE(gone.registerInstance());
    }
    InstanceChannel next(connection(QStringLiteral("next")));
    EXPECT_TRUE(next.registerInstance());
}

TEST_F(InstanceChannelTest, CallbackCommandWithoutRunningInstance)
{
    const CommandRun run =
        runVocalith({QStringLiteral("vocalith://auth/callback?access_token=tok-secret&refresh_token=ref-secret")});
    EXPECT_EQ(run.exitCode, 1);
    // The message has to name the cause without repeating the address, which holds tokens.
    EXPECT_TRUE(run.all().contains("not running")) << run.all().toStdString();
    EXPECT_FALSE(run.all().contains("secret")) << run.all().toStdString();
}

// The whole browser hand-over: the sign-in opens the page through xdg-open, here the fake
// browser, which runs the real `vocalith URL`; that hands the callback over the bus to this
// instance, which completes the sign-in.
TEST_F(InstanceChannelTest, BrowserSignInEndToEnd)
{
    LogCapture logs;
    const QString bin = home.path() + QStringLiteral("/bin");
    ASSERT_TRUE(QDir().mkpath(bin));
    // The link carries the name xdg-open, and its directory is put first in PATH below, so it is
    // found before a real one.
    ASSERT_TRUE(QFile::link(testing::sourcePath(QStringLiteral("tests/fakes/fake_browser")),
                            bin + QStringLiteral("/xdg-open")));
    const QByteArray savedPath = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ':' + savedPath);
    const QString browserLog = home.path() + QStringLiteral("/browser.log");
    // Environment settings are inherited when a process starts, so they have to be in place before
    // authenticate() opens the browser.
    qputenv("FAKE_BROWSER_LOG", browserLog.toUtf8());
    // The refresh token is escaped here: "1%2F%2Fref-secret" must arrive as "1//ref-secret".
    qputenv("FAKE_BROWSER_CALLBACK",
            "vocalith://auth/callback#access_token=ya29.tok-secret&refresh_token=1%2F%2Fref-secret&expires_in=3599");
    qputenv("VOCALITH_EXECUTABLE", vocalithExecutable().toUtf8());

    InstanceChannel channel(connection(QStringLiteral("app")));
    ASSERT_TRUE(channel.registerInstance());
    GoogleSignInService service(QStringLiteral("vocalith://auth/callback"));
    // Passes the service's verdict back over the bus, where it decides the exit status of the
    // vocalith that the browser ran.
    channel.setURLHandler([&](const QString& url) { return service.handleCallbackURL(url); });

    // The fake browser notes vocalith's exit status last.
    const auto browserNotes = [&](int statuses) {
        QByteArray noted;
        // Waits up to 600 times 50 ms, about 30 s, for the wanted number of statuses. Events are
        // processed meanwhile because the vocalith being waited for needs this channel's answer.
        // After that it returns what there is, and the caller's check fails.
        for (int i = 0; i < 600 && noted.count("STATUS") < statuses; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(50);
            QFile file(browserLog);
            noted = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
        return noted;
    };

    // A forged callback (another attempt's state) is refused: vocalith says so, the sign-in waits on.
    const QUrl start(QStringLiteral("http://127.0.0.1:9/fake-google/authorize?device=D"));
    qputenv("FAKE_BROWSER_STATE", "forged");
    auto forged = service.authenticate(start);
    EXPECT_TRUE(browserNotes(1).contains("STATUS 1"));
    EXPECT_TRUE(service.isWaiting());
    // The refused callback left the attempt open, so it has to be ended before its task can be
    // awaited.
    service.cancel();
    EXPECT_TRUE(testing::awaitTask(std::move(forged)).error().is(GoogleSignInError::cancelled));
    // Left set, it would have the following attempts refused as well.
    qunsetenv("FAKE_BROWSER_STATE");

    // Through the command line, then through standard input.
    for (const char* stdinHandOver : {"0", "1"}) {
        qputenv("FAKE_BROWSER_STDIN", stdinHandOver);
        const Result<GoogleOAuthTokens> result = testing::awaitTask(service.authenticate(start));
        ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
        EXPECT_EQ(result.value(),
                  (GoogleOAuthTokens{QStringLiteral("ya29.tok-secret"), QStringLiteral("1//ref-secret"), 3599.0}));
    }
    qunsetenv("FAKE_BROWSER_STDIN");
    // One status from the forged attempt and two from the good ones. The tokens can arrive before
    // vocalith has exited and the browser has noted its status, so the log is waited for again.
    const QByteArray noted = browserNotes(3);
    // The start address has a query already, so the state follows after "&", with the rest
    // unchanged.
    EXPECT_TRUE(noted.contains("OPENED " + start.toEncoded() + "&state=")) << noted.toStdString();
    EXPECT_EQ(noted.count("STATUS 0"), 2) << noted.toStdString();

    // A second hand-over finds no sign-in waiting: refused, and vocalith says so.
    const CommandRun late =
        runVocalith({QStringLiteral("vocalith://auth/callback?access_token=late-secret&refresh_token=x")});
    // The instance is running this time, so the failure must read as a refusal and not as "not
    // running".
    EXPECT_EQ(late.exitCode, 1) << late.all().toStdString();
    EXPECT_TRUE(late.all().contains("refused")) << late.all().toStdString();

    QFile output(browserLog + QStringLiteral(".output"));
    const QByteArray printed = output.open(QIODevice::ReadOnly) ? output.readAll() : QByteArray();
    EXPECT_FALSE(printed.contains("secret")) << printed.toStdString();
    EXPECT_FALSE(late.all().contains("secret")) << late.all().toStdString();
    // The capture spans the whole test: the forged callback, both good ones and the late one.
    for (const QString& line : logs.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("secret"))) << line.toStdString();
    }
    // The environment belongs to the process, so without this, later tests would still find the
    // fake browser first.
    qputenv("PATH", savedPath);
}

}  // namespace
}  // namespace vocalith
