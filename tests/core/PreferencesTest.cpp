/*
 * Checks how the user's settings are validated, stored, reread and handed to the runtime
 * configuration. A Preferences object sits on a QSettings ini file and, for the login switch, on
 * an autostart entry: set() validates and stores, get() and applyTo() read out, and reread()
 * compares the file with the values in use. Googletest builds a new fixture with its own directory
 * for each fixture test, but the rows of a table work on one object in turn. The last test builds
 * its own objects, because its file has to exist before they do.
 */
#include "core/Preferences.h"

#include "core/AppConfig.h"
#include "core/AutostartEntry.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vocalith;

namespace {

// Gives a test a Preferences object whose files lie in a temporary directory. Members are built in
// the order they are declared and destroyed in reverse, and the later ones use the earlier ones,
// so the order must stay: directory, settings, autostart entry, preferences.
class PreferencesFixture : public ::testing::Test {
protected:
    // A fatal failure in SetUp() keeps the test body from running, so no test goes on with paths
    // that point into a directory that was not created.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // Removes the directory and the files in it when the fixture is destroyed, which happens after
    // the members below are gone.
    QTemporaryDir dir;
    // An explicit file name and ini format keep the test away from the settings of the person who
    // runs it, and let tests write the same file as plain text.
    QSettings settings{dir.filePath(QStringLiteral("Vocalith.conf")), QSettings::IniFormat};
    // The program path contains a space, which is what makes the quoting of the Exec line visible
    // in the start-at-login test.
    AutostartEntry autostart{QStringLiteral("/opt/my apps/vocalith"),
                             dir.filePath(QStringLiteral("autostart/v.desktop"))};
    // Stands in for the desktop's key names: "f13" and "rightctrl" are keys, "a" types.
    Preferences preferences{settings,
                            [](const QString& name) -> std::optional<QString> {
                                // The check answers with the reason a key cannot be used; an empty
                                // optional accepts the name. The reason has to come back in the
                                // error of set(), which the "key that types" row looks for.
                                if (name == QLatin1String("a")) {
                                    return QStringLiteral("A types a character.");
                                }
                                return std::nullopt;
                            },
                            &autostart};
};

}  // namespace

TEST_F(PreferencesFixture, ANewUserGetsTodaysDefaults)
{
    // An empty string here stands for a preference that is present but not set, such as the
    // microphone or the origin.
    const QMap<QString, QString> expected{
        {QStringLiteral("push-to-talk-key"), QStringLiteral("fn")},
        {QStringLiteral("push-to-talk-style"), QStringLiteral("hold")},
        {QStringLiteral("service"), QStringLiteral("openai")},
        {QStringLiteral("openai-origin"), QString()},
        {QStringLiteral("transcription-model"), QStringLiteral("gpt-4o-mini-transcribe")},
        {QStringLiteral("language"), QStringLiteral("en")},
        {QStringLiteral("microphone"), QString()},
        {QStringLiteral("vocabulary"), QString()},
        {QStringLiteral("show-live-transcript"), QStringLiteral("false")},
        {QStringLiteral("start-at-login"), QStringLiteral("false")},
    };
    // The sizes are compared as well as the names: the loop walks names(), so it would not notice
    // a row of this table that names() no longer lists.
    EXPECT_EQ(Preferences::names().size(), expected.size());
    for (const QString& name : Preferences::names()) {
        SCOPED_TRACE(name.toStdString());
        // QMap::value() answers a missing name with an empty string, which could pass for a real
        // empty default, so the name is checked first.
        ASSERT_TRUE(expected.contains(name));
        EXPECT_EQ(preferences.get(name).value(), expected.value(name));
    }
    // The same defaults have to arrive by way of applyTo(), which is a separate path from get().
    AppConfig config;
    preferences.applyTo(config);
    EXPECT_EQ(config.model, QStringLiteral("gpt-4o-mini-transcribe"));
    EXPECT_EQ(config.language, QStringLiteral("en"));
    EXPECT_TRUE(config.vocabulary.isEmpty());
}

// One call of set() with what should follow from it.
struct SetCase {
    const char* name;
    const char* key;
    QString value;
    // Empty and none differ: the "clear origin" row holds an empty string and expects success,
    // while {} holds nothing and expects a refusal.
    std::optional<QString> stored;  // what get() answers afterwards; none: refused
    QString error = {};             // part of the refusal
};

// Each value is set on top of a stored one: a refused value leaves that one as it was.
TEST_F(PreferencesFixture, SetChecksEachValueAndKeepsTheOldOneOnRefusal)
{
    // Stored values are the cleaned form, not the typed one: " RightCtrl " becomes "rightctrl" and
    // the origin loses its trailing slash. The vocabulary row shows the steps together: it is
    // split at commas and line breaks, the terms are trimmed, the empty term between the two
    // commas goes, the repeated "Vocalith" is dropped, and three terms remain, joined by line
    // breaks. The term of 41 characters is one over the limit of 40.
    const SetCase cases[] = {
        {"key", "push-to-talk-key", QStringLiteral(" RightCtrl "), QStringLiteral("rightctrl")},
        {"key that types", "push-to-talk-key", QStringLiteral("a"), {}, QStringLiteral("A types a character.")},
        {"empty key", "push-to-talk-key", QStringLiteral(" "), {}, QStringLiteral("Name a key")},
        {"toggle", "push-to-talk-style", QStringLiteral("toggle"), QStringLiteral("toggle")},
        {"style", "push-to-talk-style", QStringLiteral("press"), {}, QStringLiteral("hold or toggle")},
        {"service", "service", QStringLiteral("Deepgram"), QStringLiteral("deepgram")},
        {"unknown service", "service", QStringLiteral("whisper"), {}, QStringLiteral("openai or deepgram")},
        {"local origin", "openai-origin", QStringLiteral("http://localhost:8000/"),
         QStringLiteral("http://localhost:8000")},
        {"https origin", "openai-origin", QStringLiteral("HTTPS://speech.example.net"),
         QStringLiteral("https://speech.example.net")},
        {"loopback origin", "openai-origin", QStringLiteral("http://127.0.0.1:9"),
         QStringLiteral("http://127.0.0.1:9")},
        {"loopback IPv6 origin", "openai-origin", QStringLiteral("http://[::1]:8000"),
         QStringLiteral("http://[::1]:8000")},
        {"plain http elsewhere",
         "openai-origin",
         QStringLiteral("http://transcribe.example.com:8000"),
         {},
         QStringLiteral("http://transcribe.example.com:8000 is plain http:// to a host other than this computer")},
        {"clear origin", "openai-origin", QString(), QString()},
        {"file origin", "openai-origin", QStringLiteral("file:///etc/passwd"), {}, QStringLiteral("not an http")},
        {"ftp origin", "openai-origin", QStringLiteral("ftp://host"), {}, QStringLiteral("not an http")},
        {"origin with path", "openai-origin", QStringLiteral("http://host/v1"), {}, QStringLiteral("only scheme")},
        {"origin with user", "openai-origin", QStringLiteral("http://me:pw@host"), {}, QStringLiteral("only scheme")},
        {"model", "transcription-model", QStringLiteral("whisper-1"), QStringLiteral("whisper-1")},
        {"model path", "transcription-model", QStringLiteral("Systran/faster-whisper-small"),
         QStringLiteral("Systran/faster-whisper-small")},
        {"model with space", "transcription-model", QStringLiteral("a b"), {}, QStringLiteral("not a model")},
        {"language", "language", QStringLiteral("DE"), QStringLiteral("de")},
        {"language region", "language", QStringLiteral("pt-BR"), QStringLiteral("pt-BR")},
        {"language name", "language", QStringLiteral("German"), {}, QStringLiteral("not a language code")},
        {"microphone", "microphone", QStringLiteral("alsa_input.usb-Blue_Yeti-00.analog-stereo"),
         QStringLiteral("alsa_input.usb-Blue_Yeti-00.analog-stereo")},
        {"microphone with space", "microphone", QStringLiteral("my mic"), {}, QStringLiteral("not a PulseAudio")},
        {"vocabulary", "vocabulary", QStringLiteral(" Vocalith,  Kubernetes ,, Zoë Saldaña\nVocalith"),
         QStringLiteral("Vocalith\nKubernetes\nZoë Saldaña")},
        {"term too long", "vocabulary", QString(41, u'x'), {}, QStringLiteral("longer than 40")},
        {"term with control", "vocabulary", QStringLiteral("a\tb"), {}, QStringLiteral("control characters")},
        {"live transcript", "show-live-transcript", QStringLiteral("off"), QStringLiteral("false")},
        {"not a switch", "show-live-transcript", QStringLiteral("maybe"), {}, QStringLiteral("true or false")},
        {"start at login", "start-at-login", QStringLiteral("yes"), QStringLiteral("true")},
        {"unknown", "hotkey", QStringLiteral("f13"), {}, QStringLiteral("Unknown preference \"hotkey\"")},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QLatin1String(c.key);
        // Taken before the call so that a refusal can be compared with it. An unknown name has no
        // value to read, so get() fails for "hotkey" and the empty string merely fills the place.
        const QString before = preferences.get(name).ok() ? preferences.get(name).value() : QString();
        const Result<void> result = preferences.set(name, c.value);
        if (c.stored) {
            // ASSERT leaves the whole test, not just this row. That is needed here, as the next
            // line reads a value on the strength of the success.
            ASSERT_TRUE(result.ok()) << result.error().description.toStdString();
            EXPECT_EQ(preferences.get(name).value(), *c.stored);
        } else {
            ASSERT_FALSE(result.ok());
            // The table holds a part of the message, so the wording around it may change without
            // touching the row.
            EXPECT_TRUE(result.error().description.contains(c.error)) << result.error().description.toStdString();
            // Skips the comparison for the unknown preference, which has no old value to keep.
            if (preferences.get(name).ok()) {
                EXPECT_EQ(preferences.get(name).value(), before);
            }
        }
    }
}

TEST_F(PreferencesFixture, TheVocabularyIsBoundedToFiftyTerms)
{
    // Builds term0 to term49, fifty different terms, because repeated ones would be merged and not
    // reach the limit.
    QStringList terms;
    for (int i = 0; i < 50; ++i) {
        terms << QStringLiteral("term%1").arg(i);
    }
    ASSERT_TRUE(preferences.set(QStringLiteral("vocabulary"), terms.join(u',')).ok());
    // The extra term contains a space but no separator, so it counts as one and the total is 51.
    const Result<void> over =
        preferences.set(QStringLiteral("vocabulary"), (terms + QStringList{"one more"}).join(u','));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().description, QStringLiteral("The vocabulary holds 51 terms; at most 50 are taken."));
    // The list is refused as a whole: the fifty terms stored before are still there, in their
    // order.
    EXPECT_EQ(preferences.vocabulary(), terms);
}

TEST_F(PreferencesFixture, TheSettingsReachTheRuntimeConfigurationAndTheEnvironmentOverridesTheOrigin)
{
    ASSERT_TRUE(preferences.set(QStringLiteral("openai-origin"), QStringLiteral("http://127.0.0.1:9")).ok());
    ASSERT_TRUE(preferences.set(QStringLiteral("transcription-model"), QStringLiteral("whisper-1")).ok());
    ASSERT_TRUE(preferences.set(QStringLiteral("language"), QStringLiteral("fr")).ok());
    ASSERT_TRUE(preferences.set(QStringLiteral("vocabulary"), QStringLiteral("Vocalith")).ok());
    // One configuration object is used for the three applyTo() calls, so the later checks also
    // show that earlier values are overwritten.
    AppConfig config;
    preferences.applyTo(config);
    EXPECT_EQ(config.openAIOrigin, QUrl(QStringLiteral("http://127.0.0.1:9")));
    EXPECT_EQ(config.model, QStringLiteral("whisper-1"));
    EXPECT_EQ(config.language, QStringLiteral("fr"));
    EXPECT_EQ(config.vocabulary, QStringList{QStringLiteral("Vocalith")});

    // The stored origin ends in port 9 and the environment in port 7, so the port tells which one
    // won.
    qputenv("VOCALITH_OPENAI_BASE_URL", "http://127.0.0.1:7");
    preferences.applyTo(config);
    // The environment belongs to the whole process, so the variable is removed before the checks;
    // left in place it would also decide the last origin check of this test. The configuration
    // already holds the value read from it.
    qunsetenv("VOCALITH_OPENAI_BASE_URL");
    EXPECT_EQ(config.openAIOrigin, QUrl(QStringLiteral("http://127.0.0.1:7")));

    // A value edited into the file by hand that does not pass is read as the default.
    settings.setValue(QStringLiteral("Vocalith.Language"), QStringLiteral("English!"));
    // Both values are written through QSettings directly and so bypass the checks in set().
    settings.setValue(QStringLiteral("Vocalith.OpenAIOrigin"), QStringLiteral("javascript:alert(1)"));
    preferences.applyTo(config);
    // The configuration held "fr" until now, so "en" shows that the default is written into it
    // rather than the field being left alone.
    EXPECT_EQ(config.language, QStringLiteral("en"));
    EXPECT_EQ(config.openAIOrigin, QUrl(QStringLiteral("https://api.openai.com")));
}

TEST_F(PreferencesFixture, StartAtLoginWritesAndRemovesTheAutostartEntry)
{
    // Turning the switch on creates the entry file, and the rest of the test works on that file.
    ASSERT_TRUE(preferences.set(QStringLiteral("start-at-login"), QStringLiteral("true")).ok());
    QFile entry(autostart.path());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\nType=Application\n"));
    // The line breaks around the text make sure that it is the complete Exec line, with the path
    // in quotes because of its space.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/my apps/vocalith\"\n")) << text.toStdString();
    entry.close();

    // An entry the desktop's own settings switched off counts as off.
    ASSERT_TRUE(entry.open(QIODevice::Append));
    entry.write("Hidden=true\n");
    entry.close();
    // The same object was set to true above and now answers false, so the answer follows the entry
    // on disk and not the last value set.
    EXPECT_EQ(preferences.get(QStringLiteral("start-at-login")).value(), QStringLiteral("false"));

    ASSERT_TRUE(preferences.set(QStringLiteral("start-at-login"), QStringLiteral("false")).ok());
    // Switching off deletes the entry, also one that the desktop had already marked as hidden.
    EXPECT_FALSE(QFile::exists(autostart.path()));
}

namespace {

// One state of the file and what reread() has to report about it.
struct RereadCase {
    const char* name;
    QByteArray file;  // the whole file as another process leaves it
    QStringList changed;
    QStringList refused;
    // Lists just the preferences that matter for the row; the others are not looked at.
    QMap<QString, QString> inUse;  // what get() answers afterwards
    // Set for content that cannot be parsed, where both lists stay empty and the values in use are
    // kept.
    bool unreadable = false;
};

}  // namespace

// The file as `vocalith config` or a person leaves it, one state after another: what passes is
// taken and reported once, what does not pass leaves the value in use as it was.
TEST_F(PreferencesFixture, RereadTakesWhatPassesAndKeepsTheValueInUseForWhatDoesNot)
{
    // The rows build on each other and must keep their order. The first brings in "f13" and "de";
    // the second offers bad values for both, which are reported while "f13" and "de" stay; the
    // third repeats them and reports just the microphone. The unparsable row gives its length, 40,
    // because its first byte is zero and would end a plain string. In the last row the key,
    // microphone and vocabulary are missing from the file, which counts as a change back to the
    // default.
    const RereadCase cases[] = {
        {"edited",
         "[General]\nVocalith.PushToTalkKey=f13\nVocalith.Language=de\nVocalith.Vocabulary=Vocalith, Zo\xc3\xab\n",
         {"push-to-talk-key", "language", "vocabulary"},
         {},
         {{"push-to-talk-key", "f13"}, {"language", "de"}, {"vocabulary", QStringLiteral("Vocalith\nZoë")}}},
        {"refused values",
         "[General]\nVocalith.PushToTalkKey=a\nVocalith.Language=German!\nVocalith.Vocabulary=Vocalith, "
         "Zo\xc3\xab\nVocalith.ShowLiveTranscript=maybe\n"
         "Vocalith.OpenAIOrigin=http://me:pw@host\n",
         {},
         {"push-to-talk-key", "openai-origin", "language", "show-live-transcript"},
         {{"push-to-talk-key", "f13"}, {"language", "de"}, {"show-live-transcript", "false"}, {"openai-origin", ""}}},
        {"the same refused values, another change",
         "[General]\nVocalith.PushToTalkKey=a\nVocalith.Language=German!\nVocalith.Vocabulary=Vocalith, "
         "Zo\xc3\xab\nVocalith.ShowLiveTranscript=maybe\n"
         "Vocalith.OpenAIOrigin=http://me:pw@host\nVocalith.Microphone=alsa_input.usb\n",
         {"microphone"},
         {},
         {{"push-to-talk-key", "f13"}, {"language", "de"}, {"microphone", "alsa_input.usb"}}},
        {"not an ini file",
         QByteArray("\x00\xff[General\n=\n==x\nVocalith.PushToTalkKey\n", 40),
         {},
         {},
         {{"push-to-talk-key", "f13"}, {"language", "de"}, {"microphone", "alsa_input.usb"}},
         true},
        {"passes again",
         "[General]\nVocalith.Language=fr\nVocalith.TranscriptionProvider=deepgram\n",
         {"push-to-talk-key", "service", "language", "microphone", "vocabulary"},
         {},
         {{"language", "fr"}, {"service", "deepgram"}}},
    };
    const QString path = settings.fileName();
    // Starts 100 seconds back and moves on by one second per row, so the five file times differ
    // and all lie in the past, before the write that set() makes at the end.
    QDateTime written = QDateTime::currentDateTimeUtc().addSecs(-100);
    for (const RereadCase& c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path);
        // Replaces the whole content, so a key missing from the row is really gone from the file.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.file);
        file.close();
        // Two writes in one millisecond look alike to QSettings; a person's are seconds apart.
        written = written.addSecs(1);
        // The time is set through a second opening, after the data was flushed by close(); a later
        // flush would set the time anew. ReadWrite without Truncate keeps the content.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(written, QFileDevice::FileModificationTime));
        file.close();

        // Called once per row, since the call itself moves the state on: a second one would have
        // nothing left to report.
        const Preferences::Reread reread = preferences.reread();
        // The order of the lists counts too. It is not that of the file: the last row writes the
        // language before the provider, yet "service" is reported before "language".
        EXPECT_EQ(reread.changed, c.changed);
        EXPECT_EQ(reread.refused, c.refused);
        EXPECT_EQ(reread.unreadable, c.unreadable);
        for (auto it = c.inUse.cbegin(); it != c.inUse.cend(); ++it) {
            EXPECT_EQ(preferences.get(it.key()).value(), it.value()) << it.key().toStdString();
        }
    }

    // What this object sets comes back unchanged, its file written by itself.
    const Result<void> own = preferences.set(QStringLiteral("language"), QStringLiteral("it"));
    ASSERT_TRUE(own.ok()) << own.error().description.toStdString();
    // The object's own write must not look like an edit from outside, or a change made here would
    // be announced a second time.
    EXPECT_EQ(preferences.reread().changed, QStringList());
    EXPECT_EQ(preferences.language(), QStringLiteral("it"));
}

// A file written while no Vocalith ran is checked as a change to a running one is: a value that
// does not pass is not taken, the default is in use, and it is reported once.
TEST(Preferences, AtStartAValueInTheFileThatDoesNotPassIsNotTaken)
{
    // No fixture here: it would create its Preferences object before the test could write the
    // file.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Vocalith.conf"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Seven values, of which two pass: the style "toggle" and the language "de". The other five
    // have to turn up as refused.
    file.write("[General]\nVocalith.PushToTalkKey=a\nVocalith.PushToTalkStyle=toggle\n"
               "Vocalith.OpenAIOrigin=http://transcribe.example.com:8000\nVocalith.TranscriptionModel=a b\n"
               "Vocalith.Language=de\nVocalith.Microphone=my mic\nVocalith.ShowLiveTranscript=maybe\n");
    file.close();
    QSettings settings(path, QSettings::IniFormat);
    // Built without an autostart entry, so the login switch is left out of the checks below.
    Preferences preferences(settings, [](const QString& name) -> std::optional<QString> {
        return name == QLatin1String("a") ? std::optional<QString>(QStringLiteral("A types.")) : std::nullopt;
    });
    // Refused values are kept from construction on and can be asked for afterwards; no reread is
    // needed to find them.
    EXPECT_EQ(preferences.refusedAtStart(), (QStringList{"push-to-talk-key", "openai-origin", "transcription-model",
                                                         "microphone", "show-live-transcript"}));
    // One bad value does not spoil the rest of the file: the two that pass are in use, next to
    // defaults for the five that do not.
    const QMap<QString, QString> inUse{
        {"push-to-talk-key", "fn"},
        {"push-to-talk-style", "toggle"},
        {"openai-origin", ""},
        {"transcription-model", Preferences::defaultModel},
        {"language", "de"},
        {"microphone", ""},
        {"show-live-transcript", "false"},
    };
    for (auto it = inUse.cbegin(); it != inUse.cend(); ++it) {
        EXPECT_EQ(preferences.get(it.key()).value(), it.value()) << it.key().toStdString();
    }
    AppConfig config;
    preferences.applyTo(config);
    // With the stored origin refused, the configuration gets the same address that openAIBaseURL()
    // gives, not the plain http one from the file.
    EXPECT_EQ(config.openAIOrigin, openAIBaseURL());

    // Reported at start, not again on a reread of the same file; taken once it passes.
    EXPECT_EQ(preferences.reread().refused, QStringList());
    settings.setValue(QStringLiteral("Vocalith.PushToTalkKey"), QStringLiteral("f13"));
    // Writes the change out to the file, so that the reread finds it there.
    settings.sync();
    const Preferences::Reread fixed = preferences.reread();
    // The four values that still do not pass are not listed as changes; just the corrected key is.
    EXPECT_EQ(fixed.changed, QStringList{"push-to-talk-key"});
    EXPECT_EQ(preferences.pushToTalkKeyName(), QStringLiteral("f13"));
}
