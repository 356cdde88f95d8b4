// `vocalith config` as a person runs it, and the preferences reaching a transcription request
// at the local OpenAI fake; what the commands that print a service's answer, and the key prompt,
// leave on a terminal.
#include "SpeechFake.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace vocalith;

namespace {

// The exit code stays at -1 when the command had to be killed, which matches no code that a test
// expects.
struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the real executable as a separate process with its home, configuration and state
// directories under a temporary one. Successive runs in a test share nothing but the files there,
// so a preference set by one run reaches the next only through the disk.
class PreferenceCommands : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so no command runs with an empty path as its home.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }

    CommandRun vocalith(const QStringList& args, const QMap<QString, QString>& env = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The variable takes precedence over the `openai-origin` preference, so one inherited from
        // the developer's shell would send requests past the fake. It is removed before `env` is
        // applied, which lets a test put it back on purpose.
        environment.remove(QStringLiteral("VOCALITH_OPENAI_BASE_URL"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
        for (auto it = env.begin(); it != env.end(); ++it) {
            environment.insert(it.key(), it.value());
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VOCALITH_EXECUTABLE), args);
        // A command that reads standard input sees its end at once instead of waiting for the
        // timeout.
        process.closeWriteChannel();
        CommandRun run;
        if (!process.waitForFinished(60000)) {
            process.kill();
            // `kill` only sends the signal; this second wait lets the process end before `process`
            // is destroyed.
            process.waitForFinished();
            // The `ASSERT_` macros need a function that returns nothing, so the failure is
            // recorded here and the caller still gets a result.
            ADD_FAILURE() << "vocalith did not finish";
            return run;
        }
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QString configHome() const { return home.path() + QStringLiteral("/config"); }

    // Deleted with the fixture, so each test starts without preferences.
    QTemporaryDir home;
};

}  // namespace

// Run in order against one preferences file: a refused value leaves the one before.
TEST_F(PreferenceCommands, ConfigSetsGetsAndRefusesWithAReason)
{
    // The steps depend on each other. `RightCtrl` is accepted, six other keys are refused, and the
    // `get` after them must still print `rightctrl`, the lower-case form. The vocabulary entry of
    // 41 characters is one over the limit.
    const struct {
        QStringList args;
        // 0 for success, 1 for a value that is refused, 2 for a command that is itself wrong, such
        // as an unknown preference or a missing value.
        int exitCode;
        QString out;    // exact
        QString error;  // part of standard error; "" for none at all
    } steps[] = {
        {{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("language")}, 0, QStringLiteral("en\n"), {}},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("push-to-talk-key"),
          QStringLiteral("RightCtrl")},
         0,
         {},
         {}},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("push-to-talk-key"), QStringLiteral("a")},
         1,
         {},
         QStringLiteral("A types a character: holding it to talk would type it too.")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("push-to-talk-key"), QStringLiteral("5")},
         1,
         {},
         QStringLiteral("5 types a character")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("push-to-talk-key"), QStringLiteral("space")},
         1,
         {},
         QStringLiteral("Space is needed for typing.")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("push-to-talk-key"), QStringLiteral("enter")},
         1,
         {},
         QStringLiteral("Enter is needed for typing.")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("push-to-talk-key"), QStringLiteral("esc")},
         1,
         {},
         QStringLiteral("Escape is needed for typing.")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("push-to-talk-key"), QStringLiteral("hyper")},
         1,
         {},
         QStringLiteral("\"hyper\" is not a key name")},
        {{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("push-to-talk-key")},
         0,
         QStringLiteral("rightctrl\n"),
         {}},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("hotkey"), QStringLiteral("f13")},
         2,
         {},
         QStringLiteral("Unknown preference \"hotkey\"; the preferences are: push-to-talk-key, push-to-talk-style")},
        {{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("hotkey")},
         2,
         {},
         QStringLiteral("Unknown preference \"hotkey\".")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("openai-origin"),
          QStringLiteral("ftp://host")},
         1,
         {},
         QStringLiteral("\"ftp://host\" is not an http:// or https:// address.")},
        // Keys and recordings in plain text only to this computer.
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("openai-origin"),
          QStringLiteral("http://transcribe.example.com:8000")},
         1,
         {},
         QStringLiteral("http://transcribe.example.com:8000 is plain http:// to a host other than this computer "
                        "(localhost, 127.0.0.1, ::1): keys and recordings go there only over https://.")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("openai-origin"),
          QStringLiteral("http://localhost:8000")},
         0,
         {},
         {}},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("openai-origin"),
          QStringLiteral("https://transcribe.example.com")},
         0,
         {},
         {}},
        {{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("openai-origin")},
         0,
         QStringLiteral("https://transcribe.example.com\n"),
         {}},
        {{QStringLiteral("config"), QStringLiteral("unset"), QStringLiteral("openai-origin")}, 0, {}, {}},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("language"), QStringLiteral("German")},
         1,
         {},
         QStringLiteral("\"German\" is not a language code")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("vocabulary"), QStringLiteral("Vocalith"),
          QStringLiteral("Zoë Saldaña")},
         0,
         {},
         {}},
        {{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("vocabulary")},
         0,
         QStringLiteral("Vocalith\nZoë Saldaña\n"),
         {}},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("vocabulary"), QString(41, u'x')},
         1,
         {},
         QStringLiteral("longer than 40 characters")},
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("language")},
         2,
         {},
         QStringLiteral("usage: vocalith config")},
        {{QStringLiteral("config"), QStringLiteral("unset"), QStringLiteral("vocabulary")}, 0, {}, {}},
        {{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("vocabulary")}, 0, QStringLiteral("\n"), {}},
        // Unset is the default, which for the live transcript is off.
        {{QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("show-live-transcript"),
          QStringLiteral("true")},
         0,
         {},
         {}},
        {{QStringLiteral("config"), QStringLiteral("unset"), QStringLiteral("show-live-transcript")}, 0, {}, {}},
        {{QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("show-live-transcript")},
         0,
         QStringLiteral("false\n"),
         {}},
    };
    for (const auto& step : steps) {
        // The checks below do not stop the loop, so a failure has to name its command; one early
        // failure can bring on others in later steps.
        SCOPED_TRACE(step.args.join(u' ').toStdString());
        const CommandRun run = vocalith(step.args);
        EXPECT_EQ(run.exitCode, step.exitCode) << run.err.toStdString();
        EXPECT_EQ(run.out, step.out);
        // Every string contains the empty one, so a step without an expected error needs an exact
        // comparison to catch stray output.
        if (step.error.isEmpty()) {
            EXPECT_EQ(run.err, QString());
        } else {
            EXPECT_TRUE(run.err.contains(step.error)) << run.err.toStdString();
        }
    }
    // The key monitor reads the same file.
    const QSettings file(configHome() + QStringLiteral("/Vocalith/Vocalith.conf"), QSettings::IniFormat);
    // Later steps change other preferences only, so the key from the second step must still be
    // stored, in its lower-case form.
    EXPECT_EQ(file.value(QStringLiteral("Vocalith.PushToTalkKey")).toString(), QStringLiteral("rightctrl"));
}

TEST_F(PreferenceCommands, StartAtLoginWritesTheAutostartEntryAndRemovesIt)
{
    const QString entry = configHome() + QStringLiteral("/autostart/app.vocalith.Vocalith.desktop");
    ASSERT_EQ(vocalith({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("start-at-login"),
                        QStringLiteral("true")})
                  .exitCode,
              0);
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The line breaks on both sides make this match a whole line, so extra arguments after the
    // command would fail. Either the resolved path of the executable or the bare command name will
    // do.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=") +
                              QFileInfo(QStringLiteral(VOCALITH_EXECUTABLE)).canonicalFilePath() + u'\n') ||
                text.contains(QStringLiteral("\nExec=vocalith\n")))
        << text.toStdString();
    EXPECT_EQ(vocalith({QStringLiteral("config"), QStringLiteral("get"), QStringLiteral("start-at-login")}).out,
              QStringLiteral("true\n"));
    ASSERT_EQ(vocalith({QStringLiteral("config"), QStringLiteral("set"), QStringLiteral("start-at-login"),
                        QStringLiteral("false")})
                  .exitCode,
              0);
    // `file` still has the entry open, but removal takes away the name, and the name is what this
    // looks up.
    EXPECT_FALSE(QFile::exists(entry));
}

// The server, model, language and vocabulary set here are what `vocalith transcribe` sends.
TEST_F(PreferenceCommands, TheTranscriptionRequestCarriesThePreferences)
{
    // The fake numbers the requests it records here: the first is `1.json`, and a second would be
    // `2.json`.
    QTemporaryDir record;
    test::SpeechFake fake(QStringLiteral("openai_fake.py"), {QStringLiteral("--record"), record.path(),
                                                             QStringLiteral("--transcript"), QStringLiteral("ok")});
    ASSERT_TRUE(fake.started());
    const QString audio = home.filePath(QStringLiteral("clip.m4a"));
    QFile clip(audio);
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    // The fake's answer is fixed by `--transcript`, so the content of the clip does not matter.
    clip.write("not really audio");
    clip.close();
    const QString origin = fake.url(QStringLiteral("http")).toString();
    for (const auto& [name, value] : {std::pair{QStringLiteral("openai-origin"), origin},
                                      std::pair{QStringLiteral("transcription-model"), QStringLiteral("whisper-1")},
                                      std::pair{QStringLiteral("language"), QStringLiteral("de")},
                                      std::pair{QStringLiteral("vocabulary"), QStringLiteral("Vocalith, Zoë")}}) {
        ASSERT_EQ(vocalith({QStringLiteral("config"), QStringLiteral("set"), name, value}).exitCode, 0)
            << name.toStdString();
    }
    // Only the key is passed in; the server address has to come from the preference, because the
    // fixture removes the variable that would override it.
    const CommandRun run = vocalith({QStringLiteral("transcribe"), audio},
                                    {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test")}});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("ok\n"));

    QFile recorded(record.filePath(QStringLiteral("1.json")));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    // The recorded body holds one character for each byte, so Latin-1 turns it back into the bytes
    // that were sent. Converting to UTF-8 would encode the bytes of `ë` a second time.
    const QByteArray body =
        QJsonDocument::fromJson(recorded.readAll()).object().value(QLatin1String("body")).toString().toLatin1();
    // In a multipart body a blank line separates the part's header from its value. Matching up to
    // the closing line break checks the whole value, so `de-DE` would not pass for `de` below.
    EXPECT_TRUE(body.contains("name=\"model\"\r\n\r\nwhisper-1\r\n"));
    EXPECT_TRUE(body.contains("name=\"language\"\r\n\r\nde\r\n"));
    EXPECT_TRUE(body.contains("name=\"prompt\"\r\n\r\nVocalith, Zo\xc3\xab\r\n"));

    // The environment still decides the server.
    const CommandRun overridden =
        vocalith({QStringLiteral("transcribe"), audio},
                 {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test")},
                  {QStringLiteral("VOCALITH_OPENAI_BASE_URL"), QStringLiteral("http://127.0.0.1:1")}});
    // The preference still names the running fake, so a command that ignored the variable would
    // succeed and leave a second recording. The two checks together rule that out.
    EXPECT_NE(overridden.exitCode, 0);
    EXPECT_FALSE(QFile::exists(record.filePath(QStringLiteral("2.json"))));
}

// A service's answer that carries a terminal's commands (here: set the window title) and a
// bidirectional override reaches standard output as typing would have it, from every command
// that prints one; the transcription log keeps it as it came.
TEST_F(PreferenceCommands, AServicesAnswerReachesTheTerminalWithoutControls)
{
    // The escape, the bell, both bidirectional marks and the carriage return are to go, while the
    // line feed stays. What was printable inside the title command remains as ordinary text, which
    // is why `clean` begins with `]0;pwned`.
    const QString answer = QStringLiteral("\x1b]0;pwned\x07hello \u202Eworld\u202C\r\nagain");
    const QString clean = QStringLiteral("]0;pwnedhello world\nagain");
    // Transcripts and edits come from separate options of the fake, so both are given the same
    // answer.
    test::SpeechFake fake(QStringLiteral("openai_fake.py"),
                          {QStringLiteral("--transcript"), answer, QStringLiteral("--edit-reply"), answer});
    ASSERT_TRUE(fake.started());
    const QString audio = home.filePath(QStringLiteral("clip.m4a"));
    // `retry` is run without a path, so it needs a recording waiting in the state directory.
    const QString failed = home.path() + QStringLiteral("/state/Vocalith/failed-recordings");
    ASSERT_TRUE(QDir().mkpath(failed));
    // Each `QFile` is closed at the end of its pass, so the contents are on disk before a command
    // reads them.
    for (const QString& path : {audio, failed + QStringLiteral("/recording-20261217-000000-000.m4a")}) {
        QFile clip(path);
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        clip.write("not really audio");
    }
    const QMap<QString, QString> env{
        {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test")},
        {QStringLiteral("VOCALITH_OPENAI_BASE_URL"), fake.url(QStringLiteral("http")).toString()}};
    // In this order: retry logs the answer that history then prints.
    const struct {
        QStringList args;
        // Only the end is compared, because `history` prints something ahead of the text, set off
        // by two spaces.
        QString lineEnd;  // how the printed line ends
    } commands[] = {
        {{QStringLiteral("transcribe"), audio}, clean + u'\n'},
        {{QStringLiteral("edit"), QStringLiteral("--instruction"), QStringLiteral("shorter")}, clean + u'\n'},
        {{QStringLiteral("retry")}, clean + u'\n'},
        {{QStringLiteral("history")}, QStringLiteral("  ") + clean + u'\n'},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.args.first().toStdString());
        const CommandRun run = vocalith(command.args, env);
        // Fatal, since a failed `retry` would leave `history` without the entry it is meant to
        // print.
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.endsWith(command.lineEnd)) << run.out.toStdString();
        // The comparison above covers only the end of standard output. This searches all of it and
        // standard error too, and reports a character by its number so that a failure does not
        // send the control itself to the terminal.
        for (const QChar control : {QChar(0x1b), QChar(0x07), QChar(0x202e), QChar(0x202c), QChar(u'\r')}) {
            EXPECT_FALSE(run.out.contains(control) || run.err.contains(control)) << int(control.unicode());
        }
    }
    QFile log(home.path() + QStringLiteral("/state/Vocalith/transcription.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // The log holds the escape and the bell as JSON escapes, hence the doubled backslashes, and
    // the override as its three UTF-8 bytes, e2 80 ae.
    EXPECT_TRUE(log.readAll().contains("\\u001b]0;pwned\\u0007hello \xe2\x80\xaeworld"));
}

// Ctrl+C at the hidden prompt of `vocalith key set` ends the command and gives the terminal its
// echo back.
TEST_F(PreferenceCommands, CtrlCAtTheKeyPromptLeavesTheEchoOn)
{
    // Made before the fork: the child only execs.
    std::vector<QByteArray> variables;
    for (const QString& variable : QProcessEnvironment::systemEnvironment().toStringList()) {
        // `execve` passes the list on as it is, so an old entry left in would stand beside the new
        // one, and the command could pick up the real home directory.
        if (!variable.startsWith(QLatin1String("HOME=")) && !variable.startsWith(QLatin1String("XDG_CONFIG_HOME="))) {
            variables.push_back(variable.toLocal8Bit());
        }
    }
    variables.push_back("HOME=" + home.path().toLocal8Bit());
    variables.push_back("XDG_CONFIG_HOME=" + configHome().toLocal8Bit());
    std::vector<char*> environment;
    // The pointers lead into `variables`, so they are taken only when that list is complete, and
    // it must stay unchanged until the child has called `execve`.
    for (QByteArray& variable : variables) {
        environment.push_back(variable.data());
    }
    // `execve` finds the end of the list by this null pointer.
    environment.push_back(nullptr);
    char* const arguments[] = {const_cast<char*>("vocalith"), const_cast<char*>("key"), const_cast<char*>("set"),
                               const_cast<char*>("openai"), nullptr};

    int terminal = -1;
    // The key prompt needs a real terminal, which the pipes of `QProcess` are not. `forkpty` makes
    // the new terminal the child's controlling one, so a Ctrl+C byte written to this end reaches
    // the child as SIGINT.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    // The child must never return into the test framework. If `execve` fails, `_exit` ends it
    // without flushing the output buffers copied from the parent, which would print their contents
    // twice.
    if (child == 0) {
        ::execve(VOCALITH_EXECUTABLE, arguments, environment.data());
        ::_exit(127);
    }
    // Asks the terminal itself rather than the child, so it also works after the child has ended.
    // It is true only if the query succeeds and the echo flag is set.
    const auto echoing = [terminal] {
        termios settings{};
        return ::tcgetattr(terminal, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    };
    QByteArray shown;
    // Up to 300 waits of 100 ms, so about 30 seconds of silence. The prompt can arrive in pieces,
    // so the text is collected and searched as a whole.
    for (int waited = 0; waited < 300 && !shown.contains("Paste the OpenAI key"); ++waited) {
        pollfd readable{terminal, POLLIN, 0};
        if (::poll(&readable, 1, 100) > 0) {
            char buffer[256];
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            // A failed read gives -1 and adds nothing; the loop's limit still ends the wait.
            if (got > 0) {
                shown.append(buffer, got);
            }
        }
    }
    ASSERT_TRUE(shown.contains("Paste the OpenAI key")) << shown.toStdString();
    // The prompt is shown before the echo goes off.
    for (int waited = 0; waited < 100 && echoing(); ++waited) {
        ::usleep(20000);
    }
    // The loop above allows 100 steps of 20 ms, about two seconds. Without this check the test
    // could pass on a terminal whose echo had never been turned off.
    ASSERT_FALSE(echoing());
    // Seven characters of a key and the interrupt character make eight bytes. No line end is sent,
    // so the command is interrupted in the middle of its input.
    ASSERT_EQ(::write(terminal, "sk-half\x03", 8), 8);
    int status = 0;
    // Waits for the child to end, so the echo is checked after the command's last change to the
    // terminal.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The command has to die of the signal itself, as a shell expects of an interrupted program;
    // an ordinary exit with code 130 would fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // Terminal settings outlast the process that changed them, so an echo left off would still
    // show here.
    EXPECT_TRUE(echoing());
    ::close(terminal);
}
