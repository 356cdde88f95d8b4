// GNOME's custom keyboard shortcut through real GSettings: the key-file back end in a folder of
// this test's own, the schemas the settings daemon installs, and the `gsettings` tool reading
// back what was written, as another program (the settings daemon) would.
#include "desktop/gnome/GnomeCustomShortcut.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <memory>

namespace vocalith {
namespace {

const QString listSchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys");
// This schema is relocatable: it has no path of its own, so each use has to name one, as
// "schema:path" for the tool and through g_settings_new_with_path in this process.
const QString entrySchema = QStringLiteral("org.gnome.settings-daemon.plugins.media-keys.custom-keybinding");
const QString prefix = QStringLiteral("/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/");

// Runs `gsettings` with these arguments; what it prints, trimmed.
QString gsettings(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("gsettings"), arguments);
    // A failure comes back as text instead of stopping the test: it equals no expected value, so
    // the comparison fails and prints what the tool wrote to stderr. A tool that could not be
    // started ends here too, as waitForFinished is then false.
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return QStringLiteral("<gsettings failed: %1>").arg(QString::fromUtf8(process.readAllStandardError()));
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString storedList()
{
    return gsettings({QStringLiteral("get"), listSchema, QStringLiteral("custom-keybindings")});
}

QString storedKey(const QString& path, const QString& key)
{
    // The tool prints values as GVariant text, so a string keeps its quotes: a stored kgx reads as
    // 'kgx', and an empty string as ''.
    return gsettings({QStringLiteral("get"), entrySchema + u':' + path, key});
}

// A person's own shortcuts, as GNOME Settings leaves them; written in this process.
class GnomeShortcutStore : public ::testing::Test {
protected:
    // Both variables have to be set before the first GSettings object of this process, because
    // GLib picks its back end and configuration folder once and keeps them. The gsettings child
    // processes inherit them and so read the same key file.
    static void SetUpTestSuite()
    {
        scratch = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(scratch->isValid());
        qputenv("XDG_CONFIG_HOME", scratch->path().toUtf8());
        qputenv("GSETTINGS_BACKEND", "keyfile");
    }

    void SetUp() override
    {
        GSettings* list = g_settings_new(listSchema.toUtf8().constData());
        // Resets the list alone: the keys that earlier tests stored under the entries' paths stay
        // in the file, but no list names them.
        g_settings_reset(list, "custom-keybindings");
        // GSettings may still be holding the write when the setter returns; the sync blocks until
        // it is stored, so that the gsettings process can see it.
        g_settings_sync();
        g_object_unref(list);
    }

    static void setList(const QStringList& paths)
    {
        QStringList quoted;
        // Builds the array as GVariant text, for example ['/a/', '/b/'], so a path must not
        // contain a single quote or a backslash. The type is passed to the parser because an empty
        // list, [], does not tell its element type by itself.
        for (const QString& path : paths) {
            quoted << u'\'' + path + u'\'';
        }
        GSettings* list = g_settings_new(listSchema.toUtf8().constData());
        GVariant* value = g_variant_parse(G_VARIANT_TYPE_STRING_ARRAY,
                                          (u'[' + quoted.join(QStringLiteral(", ")) + u']').toUtf8().constData(),
                                          nullptr, nullptr, nullptr);
        ASSERT_NE(value, nullptr);
        ASSERT_TRUE(g_settings_set_value(list, "custom-keybindings", value));
        g_settings_sync();
        g_object_unref(list);
    }

    static void setEntry(const QString& path, const QString& name, const QString& command, const QString& binding)
    {
        // The path must begin and end with a slash and have no two slashes in a row. Writing an
        // entry does not list it; that takes setList as well.
        GSettings* entry = g_settings_new_with_path(entrySchema.toUtf8().constData(), path.toUtf8().constData());
        g_settings_set_string(entry, "name", name.toUtf8().constData());
        g_settings_set_string(entry, "command", command.toUtf8().constData());
        g_settings_set_string(entry, "binding", binding.toUtf8().constData());
        g_settings_sync();
        g_object_unref(entry);
    }

    // Two of the person's own, with a gap where one was removed.
    static void seedOthers()
    {
        setEntry(prefix + QStringLiteral("custom0/"), QStringLiteral("Terminal"), QStringLiteral("kgx"),
                 QStringLiteral("<Super>Return"));
        setEntry(prefix + QStringLiteral("custom2/"), QStringLiteral("Notes"), QStringLiteral("gnote --new-note"),
                 QStringLiteral("<Super>n"));
        // Leaves custom1 as the first free path, which the adding test relies on.
        setList({prefix + QStringLiteral("custom0/"), prefix + QStringLiteral("custom2/")});
    }

    static void expectOthersIntact()
    {
        EXPECT_EQ(storedKey(prefix + QStringLiteral("custom0/"), QStringLiteral("command")), QStringLiteral("'kgx'"));
        EXPECT_EQ(storedKey(prefix + QStringLiteral("custom0/"), QStringLiteral("binding")),
                  QStringLiteral("'<Super>Return'"));
        EXPECT_EQ(storedKey(prefix + QStringLiteral("custom2/"), QStringLiteral("command")),
                  QStringLiteral("'gnote --new-note'"));
    }

    static GnomeShortcut plannedFor(const QString& program)
    {
        // The key is fixed, so plans made here differ only in their command; the bindings of other
        // keys are covered by GnomeShortcutPlan.
        const Result<GnomeShortcut> plan = GnomeCustomShortcut::planned(PushToTalkKey::fromName("rightctrl"), program);
        EXPECT_TRUE(plan.ok());
        return plan.value();
    }

    static inline std::unique_ptr<QTemporaryDir> scratch;
};

TEST_F(GnomeShortcutStore, AddsOneEntryAtTheFirstFreePathAndLeavesTheOthers)
{
    seedOthers();
    ASSERT_FALSE(GnomeCustomShortcut::status().present);

    const Result<GnomeShortcut> added = GnomeCustomShortcut::add(plannedFor(QStringLiteral("/opt/Vocalith/vocalith")));
    ASSERT_TRUE(added.ok()) << added.error().message.toStdString();
    const QString ours = prefix + QStringLiteral("custom1/");
    EXPECT_EQ(added.value().path, ours);
    // The new path goes to the end of the list although its number fits the gap, so the order of
    // the person's own entries is kept. QString::arg fills in every %1 with the prefix.
    EXPECT_EQ(storedList(), QStringLiteral("['%1custom0/', '%1custom2/', '%1custom1/']").arg(prefix));
    EXPECT_EQ(storedKey(ours, QStringLiteral("name")), QStringLiteral("'Vocalith dictation'"));
    EXPECT_EQ(storedKey(ours, QStringLiteral("command")), QStringLiteral("'/opt/Vocalith/vocalith toggle'"));
    EXPECT_EQ(storedKey(ours, QStringLiteral("binding")), QStringLiteral("'Control_R'"));
    expectOthersIntact();

    const GnomeCustomShortcut::Status status = GnomeCustomShortcut::status();
    ASSERT_TRUE(status.available) << status.reason.toStdString();
    ASSERT_TRUE(status.present);
    // Compares the whole shortcut, so the path, name, command and binding that status reads back
    // must match what add returned.
    EXPECT_EQ(*status.present, added.value());
}

// A second add, from this window or after the doctor's steps were followed by hand, finds the
// entry there and writes nothing.
TEST_F(GnomeShortcutStore, NeverAddsASecondVocalithEntry)
{
    seedOthers();
    ASSERT_TRUE(GnomeCustomShortcut::add(plannedFor(QStringLiteral("/usr/bin/vocalith"))).ok());
    const QString list = storedList();
    const Result<GnomeShortcut> again = GnomeCustomShortcut::add(plannedFor(QStringLiteral("/usr/local/bin/vocalith")));
    ASSERT_TRUE(again.ok());
    // The entry that is there wins over the new plan: its command still names /usr/bin, not the
    // /usr/local/bin program passed to the second add.
    EXPECT_EQ(again.value().command, QStringLiteral("/usr/bin/vocalith toggle"));
    EXPECT_EQ(storedList(), list);

    // Starts over within the same test. The entry from the first half still has its keys stored at
    // custom1, but it is no longer listed and so must not be the one found below.
    SetUp();
    seedOthers();
    // Differs from a planned entry in name, key and program path, so only its command can show
    // that it is Vocalith's.
    setEntry(prefix + QStringLiteral("custom5/"), QStringLiteral("Dictate"), QStringLiteral("vocalith toggle"),
             QStringLiteral("<Super>d"));
    setList({prefix + QStringLiteral("custom0/"), prefix + QStringLiteral("custom5/"),
             prefix + QStringLiteral("custom2/")});
    const Result<GnomeShortcut> byHand = GnomeCustomShortcut::add(plannedFor(QStringLiteral("/usr/bin/vocalith")));
    ASSERT_TRUE(byHand.ok());
    EXPECT_EQ(byHand.value(), (GnomeShortcut{prefix + QStringLiteral("custom5/"), QStringLiteral("Dictate"),
                                             QStringLiteral("vocalith toggle"), QStringLiteral("<Super>d")}));
    EXPECT_EQ(storedList(), QStringLiteral("['%1custom0/', '%1custom5/', '%1custom2/']").arg(prefix));
}

TEST_F(GnomeShortcutStore, RemovesOnlyVocalithsEntriesAndResetsThem)
{
    seedOthers();
    const Result<GnomeShortcut> added = GnomeCustomShortcut::add(plannedFor(QStringLiteral("/usr/bin/vocalith")));
    ASSERT_TRUE(added.ok());
    ASSERT_TRUE(GnomeCustomShortcut::remove().ok());
    EXPECT_EQ(storedList(), QStringLiteral("['%1custom0/', '%1custom2/']").arg(prefix));
    // Taking a path off the list does not erase its keys. Were they left, the old command and key
    // would be back as soon as something listed that path again.
    EXPECT_EQ(storedKey(added.value().path, QStringLiteral("command")), QStringLiteral("''"));
    EXPECT_EQ(storedKey(added.value().path, QStringLiteral("binding")), QStringLiteral("''"));
    expectOthersIntact();
    EXPECT_FALSE(GnomeCustomShortcut::status().present);
    // Nothing left to remove is no failure.
    EXPECT_TRUE(GnomeCustomShortcut::remove().ok());
    EXPECT_EQ(storedList(), QStringLiteral("['%1custom0/', '%1custom2/']").arg(prefix));
}

// GSettings aborts on a malformed path; the list is anyone's to write.
TEST_F(GnomeShortcutStore, AMalformedPathInTheListIsPassedOverAndKept)
{
    // The first path lacks its outer slashes and the second has a double one. The second does not
    // count as custom0/ either, so that path is still free and is the one add takes, behind the
    // two kept entries.
    setList({QStringLiteral("not-a-path"), prefix + QStringLiteral("custom0//")});
    EXPECT_FALSE(GnomeCustomShortcut::status().present);
    const Result<GnomeShortcut> added = GnomeCustomShortcut::add(plannedFor(QStringLiteral("/usr/bin/vocalith")));
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(storedList(), QStringLiteral("['not-a-path', '%1custom0//', '%1custom0/']").arg(prefix));
}

struct PlanCase {
    const char* name;
    const char* key;
    QString program;
    QString command;  // empty: refused
    QString binding;
    // Whether planning has something to tell the person, such as a key replaced by another.
    bool noted;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// struct's raw bytes.
void PrintTo(const PlanCase& c, std::ostream* out)
{
    *out << c.name;
}

class GnomeShortcutPlan : public ::testing::TestWithParam<PlanCase> {};

// What is written is what GNOME runs: its command line split by GLib's own parser gives back the
// program exactly, however its path is spelt, and "toggle".
TEST_P(GnomeShortcutPlan, RunsTheProgramWithToggleOnTheKey)
{
    const PlanCase& c = GetParam();
    QString note;
    const Result<GnomeShortcut> plan = GnomeCustomShortcut::planned(PushToTalkKey::fromName(c.key), c.program, &note);
    // A refused plan has no value to look at, so the checks below are left out.
    if (c.command.isEmpty()) {
        ASSERT_FALSE(plan.ok());
        EXPECT_TRUE(plan.error().is(GnomeShortcutError::noProgram));
        return;
    }
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan.value().command, c.command);
    EXPECT_EQ(plan.value().binding, c.binding);
    EXPECT_EQ(plan.value().name, QStringLiteral("Vocalith dictation"));
    EXPECT_EQ(!note.isEmpty(), c.noted) << note.toStdString();

    gchar** argv = nullptr;
    // GLib's parser undoes quoting but expands nothing, so $(…) and backticks in a path come back
    // as plain characters. It also fails on an unclosed quote, which would show a badly quoted
    // command.
    ASSERT_TRUE(g_shell_parse_argv(plan.value().command.toUtf8().constData(), nullptr, &argv, nullptr));
    ASSERT_EQ(g_strv_length(argv), 2u);
    EXPECT_EQ(QString::fromUtf8(argv[0]), c.program);
    EXPECT_STREQ(argv[1], "toggle");
    g_strfreev(argv);
    // Ties planning to recognition: a command that is written but not recognised afterwards would
    // fail here, whatever its quoting.
    EXPECT_TRUE(GnomeCustomShortcut::runsVocalith(plan.value().command));
}

// In the quotes case the apostrophe cannot stand inside single quotes, so the quoting is closed,
// an escaped one is added and the quoting is opened again: it's becomes 'it'\''s'. The last
// argument names each test after its case, and GoogleTest takes only letters, digits and
// underscores there.
INSTANTIATE_TEST_SUITE_P(
    Cases, GnomeShortcutPlan,
    ::testing::Values(PlanCase{"PlainPath", "rightctrl", QStringLiteral("/usr/bin/vocalith"),
                               QStringLiteral("/usr/bin/vocalith toggle"), QStringLiteral("Control_R"), false},
                      PlanCase{"FunctionKey", "f9", QStringLiteral("/usr/bin/vocalith"),
                               QStringLiteral("/usr/bin/vocalith toggle"), QStringLiteral("F9"), false},
                      // The settings daemon's own Tools key, which it may grab first.
                      PlanCase{"KeyGnomeKeeps", "f13", QStringLiteral("/usr/bin/vocalith"),
                               QStringLiteral("/usr/bin/vocalith toggle"), QStringLiteral("XF86Tools"), true},
                      PlanCase{"FnFallsBackToRightCtrl", "fn", QStringLiteral("/usr/bin/vocalith"),
                               QStringLiteral("/usr/bin/vocalith toggle"), QStringLiteral("Control_R"), true},
                      PlanCase{"Spaces", "rightctrl", QStringLiteral("/home/zoë/My Apps/vocalith"),
                               QStringLiteral("'/home/zoë/My Apps/vocalith' toggle"), QStringLiteral("Control_R"),
                               false},
                      PlanCase{"QuotesAndShellSigns", "rightctrl",
                               QStringLiteral("/tmp/it's $(rm -rf ~); `x` \"y\"\\/vocalith"),
                               QStringLiteral("'/tmp/it'\\''s $(rm -rf ~); `x` \"y\"\\/vocalith' toggle"),
                               QStringLiteral("Control_R"), false},
                      PlanCase{"RelativeIsRefused", "rightctrl", QStringLiteral("vocalith"), {}, {}, false},
                      PlanCase{"NoneIsRefused", "rightctrl", QString(), {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GnomeShortcutCommand, RecognisesVocalithsPushToTalkOnly)
{
    // Accepted are a program whose file name is exactly vocalith, with or without a folder, and
    // toggle or press after it. The shell case fails because its program is sh, the one with a
    // semicolon because its second word is "toggle;" and more words follow, and the unterminated
    // one because it cannot be split at all.
    const std::pair<const char*, bool> cases[] = {
        {"vocalith toggle", true},
        {"/usr/bin/vocalith press", true},
        {"'/opt/my apps/vocalith' toggle", true},
        {"vocalith", false},
        {"vocalith doctor", false},
        {"vocalith-desktop toggle", false},
        {"sh -c 'vocalith toggle'", false},
        {"vocalith toggle; rm -rf ~", false},
        {"'unterminated vocalith toggle", false},
        {"", false},
    };
    for (const auto& [command, expected] : cases) {
        EXPECT_EQ(GnomeCustomShortcut::runsVocalith(QString::fromUtf8(command)), expected) << command;
    }
}

}  // namespace
}  // namespace vocalith
