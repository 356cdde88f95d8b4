// `vocalith transcribe` and `vocalith edit` as a user runs them, against the local fakes, with
// speech made by espeak-ng and recognised by the fakes.
#include "SpeechFake.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vocalith;

namespace {

// The exit code stays -1 when the run did not finish, which matches neither the 0 nor the 1 the
// tests expect.
struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// The recordings are made once and shared through the static scratch folder; no test changes them.
// home_ is an ordinary member, and GoogleTest builds a new fixture for each test, so a log file
// found in one test's home cannot come from another test.
class SpeechCommands : public ::testing::Test {
protected:
    // The sentence spoken is the third phrase of the grammar, and the transcription test expects
    // it back word for word. A change to one of the three has to be made in the others.
    static void SetUpTestSuite()
    {
        scratch = new QTemporaryDir;
        const QString dir = scratch->path();
        QFile grammar(dir + QStringLiteral("/phrases.jsgf"));
        grammar.open(QIODevice::WriteOnly);
        grammar.write("#JSGF V1.0;\ngrammar phrases;\n"
                      "public <phrase> = hello world | the quick brown fox | please send the report today;\n");
        grammar.close();
        QProcess::execute(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), dir + QStringLiteral("/say.wav"),
                                                        QStringLiteral("please send the report today")});
        // Has to follow espeak-ng, whose WAV it reads. The result is mono AAC in an M4A container,
        // so a transcribe run is handed compressed audio.
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-y"), QStringLiteral("-i"), dir + QStringLiteral("/say.wav"),
                           QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("44100"),
                           QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-f"), QStringLiteral("ipod"),
                           dir + QStringLiteral("/say.m4a")});
    }

    static void TearDownTestSuite()
    {
        delete scratch;
        scratch = nullptr;
    }

    static QString path(const char* name) { return scratch->path() + QLatin1Char('/') + QLatin1String(name); }

    // Runs the built program to its end with `input` as its standard input. The environment is
    // layered: the system's without the two API keys, then the private home, then the caller's
    // entries.
    CommandRun vocalith(const QStringList& args, const QMap<QString, QString>& env, const QByteArray& input = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A key set on the developer's machine would reach the missing-key cases, so both are
        // dropped here; a test that wants one passes it in `env`.
        environment.remove(QStringLiteral("OPENAI_API_KEY"));
        environment.remove(QStringLiteral("DEEPGRAM_API_KEY"));
        const QString home = home_.path();
        // HOME alone is not enough: an inherited XDG variable takes precedence over the default
        // below HOME, so each is pointed into the same folder.
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        environment.insert(QStringLiteral("VOCALITH_LOG"), QStringLiteral("stderr"));
        // Last, so that a test's entry replaces a value set above.
        for (auto it = env.begin(); it != env.end(); ++it) {
            environment.insert(it.key(), it.value());
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VOCALITH_EXECUTABLE), args);
        process.write(input);
        // The channel closes once the pending bytes are written; a command reading to end of file
        // would otherwise wait until the time limit.
        process.closeWriteChannel();
        CommandRun run;
        // ADD_FAILURE records the failure without leaving the function, so the caller still gets a
        // result, with exit code -1.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "vocalith did not finish";
            return run;
        }
        run.exitCode = process.exitCode();
        run.out = QString::fromUtf8(process.readAllStandardOutput());
        run.err = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

    QTemporaryDir home_;
    static QTemporaryDir* scratch;
};

QTemporaryDir* SpeechCommands::scratch = nullptr;

}  // namespace

TEST_F(SpeechCommands, TranscribesARecordingWithEitherProvider)
{
    // The keys given to the fakes must equal those in `env` below.
    test::SpeechFake openAI(QStringLiteral("openai_fake.py"), {QStringLiteral("--recognize"), path("phrases.jsgf"),
                                                               QStringLiteral("--key"), QStringLiteral("sk-cli")});
    test::SpeechFake deepgram(QStringLiteral("deepgram_fake.py"),
                              {QStringLiteral("--recognize"), path("phrases.jsgf"), QStringLiteral("--partials"),
                               QStringLiteral("--key"), QStringLiteral("dg-cli")});
    ASSERT_TRUE(openAI.started() && deepgram.started());
    const QMap<QString, QString> env{
        {QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-cli")},
        {QStringLiteral("DEEPGRAM_API_KEY"), QStringLiteral("dg-cli")},
        {QStringLiteral("VOCALITH_OPENAI_BASE_URL"), openAI.url(QStringLiteral("http")).toString()},
        {QStringLiteral("VOCALITH_DEEPGRAM_BASE_URL"), deepgram.url(QStringLiteral("ws")).toString()},
    };
    for (const QString& provider : {QStringLiteral("openai"), QStringLiteral("deepgram")}) {
        SCOPED_TRACE(provider.toStdString());
        const CommandRun run =
            vocalith({QStringLiteral("transcribe"), QStringLiteral("--provider"), provider, path("say.m4a")}, env);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, QStringLiteral("please send the report today\n"));
        EXPECT_FALSE(run.err.contains(QStringLiteral("sk-cli")) || run.err.contains(QStringLiteral("dg-cli")));
    }
    // Both runs of the loop shared this home, so one check covers the two providers.
    EXPECT_FALSE(QFile::exists(home_.path() + QStringLiteral("/.local/state/Vocalith/transcription.log")));
}

TEST_F(SpeechCommands, ReportsFailuresOnStandardError)
{
    test::SpeechFake failing(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--fail-status"), QStringLiteral("503"), QStringLiteral("--fail-body"),
                              QStringLiteral("overloaded")});
    ASSERT_TRUE(failing.started());
    const QString origin = failing.url(QStringLiteral("http")).toString();
    // Each case needs only the variables that bring it to its own error. The second passes a key
    // of two blanks and expects it to count as missing; the third passes none, which works because
    // vocalith() removed the inherited one.
    const struct {
        const char* name;
        QStringList args;
        QMap<QString, QString> env;
        QString error;
    } cases[] = {
        {"service error",
         {QStringLiteral("transcribe"), path("say.m4a")},
         {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-cli")},
          {QStringLiteral("VOCALITH_OPENAI_BASE_URL"), origin}},
         QStringLiteral("OpenAI transcription failed (503): overloaded\n")},
        {"no OpenAI key",
         {QStringLiteral("transcribe"), path("say.m4a")},
         {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("  ")}},
         QStringLiteral("OPENAI_API_KEY is not configured.\n")},
        {"no Deepgram key",
         {QStringLiteral("transcribe"), QStringLiteral("--provider"), QStringLiteral("deepgram"), path("say.m4a")},
         {},
         QStringLiteral("Deepgram API key is not configured.\n")},
        {"edit service error",
         {QStringLiteral("edit"), QStringLiteral("--instruction"), QStringLiteral("fix")},
         {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-cli")},
          {QStringLiteral("VOCALITH_OPENAI_BASE_URL"), origin}},
         QStringLiteral("OpenAI edit request failed (503): overloaded\n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandRun run = vocalith(c.args, c.env, "text");
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.isEmpty());
        // Only the end is compared, so other lines may come before the error.
        EXPECT_TRUE(run.err.endsWith(c.error)) << run.err.toStdString();
        EXPECT_FALSE(run.err.contains(QStringLiteral("sk-cli")));
    }
    // A key is given so that the run does not stop at the missing-key error and gets as far as the
    // file, which does not exist.
    const CommandRun missing = vocalith({QStringLiteral("transcribe"), QStringLiteral("--provider"),
                                         QStringLiteral("deepgram"), path("nothing-here.m4a")},
                                        {{QStringLiteral("DEEPGRAM_API_KEY"), QStringLiteral("dg")}});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("Could not decode the audio file"))) << missing.err.toStdString();
}

TEST_F(SpeechCommands, EditsTheSelectionFromStandardInput)
{
    QTemporaryDir record;
    // The reply has two leading blanks and a line end; the output expected below has no blanks and
    // exactly one line end.
    test::SpeechFake fake(
        QStringLiteral("openai_fake.py"),
        {QStringLiteral("--edit-reply"), QStringLiteral("  Hello world\n"), QStringLiteral("--record"), record.path()});
    ASSERT_TRUE(fake.started());
    const CommandRun run =
        vocalith({QStringLiteral("edit"), QStringLiteral("--instruction"), QStringLiteral("fix the typo")},
                 {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-cli")},
                  {QStringLiteral("VOCALITH_OPENAI_BASE_URL"), fake.url(QStringLiteral("http")).toString()}},
                 "Hello wrld\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, QStringLiteral("Hello world\n"));

    QFile sent(record.filePath(QStringLiteral("1.json")));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    // The C++ literal \\\\n stands for two backslashes and an n in the file: a line break escaped
    // twice, as for JSON text stored inside a JSON string. Three follow "Hello wrld": the
    // selection's own line break, which must survive, and the two that set off the next heading.
    EXPECT_TRUE(sent.readAll().contains(
        "Selected text:\\\\nHello wrld\\\\n\\\\n\\\\nSpoken edit instructions:\\\\nfix the typo"));

    QFile log(home_.path() + QStringLiteral("/.local/state/Vocalith/edit-request.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logged = log.readAll();
    EXPECT_TRUE(logged.startsWith("=== "));
    EXPECT_FALSE(logged.contains("sk-cli"));
}
