// `vocalith doctor` run as a user runs it, on a headless desktop that has everything dictation
// needs, and with one piece at a time taken away.
#include "FakeNotificationService.h"
#include "PulseAudioEnvironment.h"
#include "X11Environment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace vocalith {
namespace {

// Never to be printed: the doctor says whether a key is there, not what it is.
const QString openAIKey = QStringLiteral("sk-doctor-4b1d9e");
const QString deepgramKey = QStringLiteral("dg-doctor-7c20aa");

// What one run of the command left behind. exitCode stays -1 when the command never started, a
// value no row expects. A label printed twice would keep its last text in `lines`, since inserting
// into a QMap replaces the earlier entry.
struct DoctorRun {
    int exitCode = -1;
    QString out;
    QString err;
    QMap<QString, QString> lines;  // label -> text
};

// What sits at data/Vocalith/session.json before the command runs: nothing, a regular file, or a
// directory of that name. The directory separates "something exists at this path" from "a session
// file exists", and its row expects "stored sign-in no".
enum class StoredSession { none, file, folderInItsPlace };

// One row of the table at the end of the file. Rows fill these fields by position, so reordering
// them or inserting one in the middle shifts the values of the rows. Add new fields last and give
// them a default, as the last two have, so that shorter rows still compile.
struct Case {
    const char* name;
    // A value made only of spaces is a case of its own: NoKeys passes OPENAI_API_KEY with three
    // spaces and expects the command to call the key missing.
    QStringList environment;  // NAME=VALUE for the command, over the working desktop's
    QString key;              // Vocalith.PushToTalkKey; empty: not configured
    // This decides which API key counts. The rows OnlyTheOtherProvidersKey and DeepgramWithItsKey
    // both set just the Deepgram key; with "openai" here the expected exit code is 1, with
    // "deepgram" it is 0.
    QString provider;         // Vocalith.TranscriptionProvider; empty: not configured
    StoredSession session = StoredSession::none;
    // The command's exit code: 0 when dictation can work, 1 when it cannot. The test also picks
    // the closing sentence it expects from this value, so the two cannot disagree within a row.
    int exitCode = 0;
    QMap<QString, QStringList> expected;  // label -> fragments its line must hold
    QStringList bindings = {};            // lines the compositor binding section must hold
    // Useful only together with GSETTINGS_BACKEND=keyfile in `environment`; without that variable
    // GSettings does not look at the file.
    QString gnomeSettings = {};           // GSettings' key file (GSETTINGS_BACKEND=keyfile); empty: none
};

// The desktop, sound server and notification service are slow to start and are not changed by a
// row, so the suite shares one of each. What differs between rows lives in m_home and in the
// child's environment, which keeps the rows independent of their order.
class DoctorCommand : public ::testing::TestWithParam<Case> {
public:
    // The desktop comes first because the notification service registers on its session bus. A
    // failed ASSERT returns from here at once and leaves the later pointers null, which SetUp and
    // TearDownTestSuite both allow for.
    static void SetUpTestSuite()
    {
        QString error;
        // release() hands ownership to the raw static pointer, so the desktop lives until
        // TearDownTestSuite deletes it rather than until static destruction after main.
        desktop = test::X11Environment::start(&error).release();
        ASSERT_NE(desktop, nullptr) << error.toStdString();
        pulse = new test::PulseAudioEnvironment;
        ASSERT_TRUE(pulse->start()) << pulse->errorText().toStdString();
        notifications = new test::FakeNotificationService;
        ASSERT_TRUE(notifications->registerOnBus(desktop->sessionBusAddress()));
    }

    // Deletes in the reverse order of creation, so the notification service goes while the bus it
    // registered on still exists. Deleting a null pointer does nothing, so this also works after a
    // start that stopped halfway. The pointers are reset so that nothing can reach the deleted
    // objects.
    static void TearDownTestSuite()
    {
        delete notifications;
        delete pulse;
        delete desktop;
        notifications = nullptr;
        pulse = nullptr;
        desktop = nullptr;
    }

protected:
    void SetUp() override
    {
        // Covers both ways the start can fail: a pointer that was never set, and a PulseAudio
        // object that exists but has no running server. The row is then skipped, so the failure
        // from SetUpTestSuite is not buried under one failure per row.
        if (desktop == nullptr || pulse == nullptr || !pulse->isRunning()) {
            GTEST_SKIP() << "the test desktop did not start";
        }
    }

    // Runs the command with HOME's settings of this case; the event loop keeps turning so the
    // fake notification service in this process can answer it.
    DoctorRun doctor(const Case& row)
    {
        const QString config = m_home.filePath(QStringLiteral("config"));
        const QString data = m_home.filePath(QStringLiteral("data"));
        {
            // The block ends before the command starts because QSettings writes its pending
            // changes to disk when it is destroyed. Without it the child could read a file that is
            // not there yet.
            QSettings preferences(config + QStringLiteral("/Vocalith/Vocalith.conf"), QSettings::IniFormat);
            // An empty value leaves the setting out instead of storing an empty string, so the
            // command falls back to its own default. FnWithoutInputDevices depends on this: it
            // configures no key and expects the report to speak of fn.
            if (!row.key.isEmpty()) {
                preferences.setValue(QStringLiteral("Vocalith.PushToTalkKey"), row.key);
            }
            if (!row.provider.isEmpty()) {
                preferences.setValue(QStringLiteral("Vocalith.TranscriptionProvider"), row.provider);
            }
        }
        if (!row.gnomeSettings.isEmpty()) {
            // QFile does not create missing folders, so the path has to exist before the open.
            // This is where GSettings' keyfile backend looks below XDG_CONFIG_HOME, which the
            // child gets as `config`.
            QDir().mkpath(config + QStringLiteral("/glib-2.0/settings"));
            QFile keyfile(config + QStringLiteral("/glib-2.0/settings/keyfile"));
            EXPECT_TRUE(keyfile.open(QIODevice::WriteOnly));
            keyfile.write(row.gnomeSettings.toUtf8());
        }
        const QString sessionFile = data + QStringLiteral("/Vocalith/session.json");
        if (row.session == StoredSession::file) {
            QDir().mkpath(data + QStringLiteral("/Vocalith"));
            QFile session(sessionFile);
            EXPECT_TRUE(session.open(QIODevice::WriteOnly));
            // An empty JSON object is enough here: SignedInWithoutKeys stores just this and
            // expects "stored sign-in yes".
            session.write("{}");
        } else if (row.session == StoredSession::folderInItsPlace) {
            // Passing the file's own path to mkpath makes a directory named session.json, together
            // with its parents.
            QDir().mkpath(sessionFile);
        }
        // No key from the environment this test runs in, unless the case sets one.
        QMap<QString, QString> variables{{QStringLiteral("XDG_CONFIG_HOME"), config},
                                         {QStringLiteral("XDG_DATA_HOME"), data},
                                         {QStringLiteral("OPENAI_API_KEY"), {}},
                                         {QStringLiteral("DEEPGRAM_API_KEY"), {}}};
        // Runs after the defaults above, so an entry of the row replaces the default of the same
        // name. Only the first '=' splits an entry:
        // DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vocalith-bus gives the value
        // unix:path=/nonexistent/vocalith-bus with its own '=' kept. "DISPLAY=" gives an empty
        // value.
        for (const QString& entry : row.environment) {
            variables.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        }
        // Going through the map first leaves exactly one entry per name, so the child never gets a
        // default and an override of the same variable side by side.
        QStringList environment;
        for (auto it = variables.begin(); it != variables.end(); ++it) {
            environment << it.key() + QLatin1Char('=') + it.value();
        }

        // The two streams go to separate files because the closing sentence must be the very end
        // of standard output; anything written to standard error would otherwise be able to follow
        // it.
        const QString outPath = m_home.filePath(QStringLiteral("out"));
        const QString errPath = m_home.filePath(QStringLiteral("err"));
        test::ChildProcess child;
        DoctorRun run;
        // A function that returns a value cannot use ASSERT, so the failure is recorded and an
        // untouched DoctorRun goes back. Its exit code of -1 and empty output make the caller's
        // checks fail as well.
        if (!child.start(QStringLiteral(VOCALITH_EXECUTABLE), {QStringLiteral("doctor")}, outPath, environment,
                         errPath)) {
            ADD_FAILURE() << "cannot start vocalith";
            return run;
        }
        // Two minutes in milliseconds: a limit for a command that hangs, not a time it is expected
        // to need.
        const QDeadlineTimer deadline(120000);
        // The wait has to be a poll. Blocking until the child exits would stop this process's
        // event loop, and the child could then wait for a notification service that cannot reply.
        // The short sleep keeps the loop from taking a whole processor core.
        while (!child.waitForExit(0) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        // After a timeout the child is killed but its output is still read below, so the failure
        // message shows how far the report got.
        if (child.isRunning()) {
            child.killAndWait();
            ADD_FAILURE() << "vocalith doctor did not finish";
        }
        run.exitCode = child.exitCode();
        run.out = readAll(outPath);
        run.err = readAll(errPath);
        // Splits each line at its first colon only, since the text may hold more: "Session: X11
        // (DISPLAY :5)" becomes "Session" and "X11 (DISPLAY :5)". Lines with no colon, or with one
        // at the start, are dropped. Labels are not trimmed, so an indented line that has a colon
        // keeps its leading spaces in its label and cannot overwrite a top-level one.
        for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            if (colon > 0) {
                run.lines.insert(line.left(colon), line.mid(colon + 1).trimmed());
            }
        }
        return run;
    }

    // A file that cannot be opened reads as empty, which the caller then reports as missing lines.
    static QString readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // googletest builds a new fixture object for each row, so every row starts with an empty
    // folder that is removed with the object.
    QTemporaryDir m_home;

    // Static because SetUpTestSuite and TearDownTestSuite are static, and because the fixture
    // objects, one per row, all have to see the same desktop.
    static test::X11Environment* desktop;
    static test::PulseAudioEnvironment* pulse;
    static test::FakeNotificationService* notifications;
};

test::X11Environment* DoctorCommand::desktop = nullptr;
test::PulseAudioEnvironment* DoctorCommand::pulse = nullptr;
test::FakeNotificationService* DoctorCommand::notifications = nullptr;

// Runs the command once for a row and checks everything about that run. The checks are EXPECTs, so
// one run shows every difference instead of stopping at the first.
TEST_P(DoctorCommand, ReportsEachPieceAndWhetherDictationCanWork)
{
    const Case& row = GetParam();
    const DoctorRun run = doctor(row);
    // Adds the full output to each failure below, which would otherwise name only the missing
    // fragment.
    SCOPED_TRACE(run.out.toStdString() + run.err.toStdString());

    EXPECT_EQ(run.exitCode, row.exitCode);
    // These lines are required in every row, whatever is broken in it: a missing piece changes a
    // line's text but must not remove the line. "On GNOME" is not among them because only the
    // GNOME rows expect it.
    const QStringList labels{QStringLiteral("Session"),
                             QStringLiteral("Typing"),
                             QStringLiteral("Clipboard"),
                             QStringLiteral("Push-to-talk key"),
                             QStringLiteral("Microphone"),
                             QStringLiteral("Accessibility"),
                             QStringLiteral("Input monitoring"),
                             QStringLiteral("Accessibility bus"),
                             QStringLiteral("Default microphone"),
                             QStringLiteral("Notifications"),
                             QStringLiteral("HUD"),
                             QStringLiteral("Keys")};
    for (const QString& label : labels) {
        EXPECT_TRUE(run.lines.contains(label)) << "no line for " << label.toStdString();
    }
    // Fragments are used instead of whole texts because the lines hold parts that vary, such as
    // the display number. value() gives an empty string for a label that was not printed, so that
    // case fails the check like a wrong text does.
    for (auto it = row.expected.begin(); it != row.expected.end(); ++it) {
        for (const QString& fragment : it.value()) {
            EXPECT_TRUE(run.lines.value(it.key()).contains(fragment))
                << it.key().toStdString() << " should hold \"" << fragment.toStdString() << '"';
        }
    }
    // endsWith ties the sentence to the very end of the output, final newline included, so nothing
    // may be printed after it.
    EXPECT_TRUE(run.out.endsWith(row.exitCode == 0
                                     ? QStringLiteral("Dictation can work.\n")
                                     : QStringLiteral("Dictation cannot work until the lines above are fixed.\n")));
    // Unlike the fragments above, bindings are compared as whole lines with their two-space
    // indent, since QStringList::contains matches complete entries. A binding with anything added
    // to it fails, as it would no longer be the line a user is meant to copy.
    const QStringList printed = run.out.split(QLatin1Char('\n'));
    for (const QString& binding : row.bindings) {
        EXPECT_TRUE(printed.contains(QStringLiteral("  ") + binding)) << "no line \"" << binding.toStdString() << '"';
    }
    // Both keys are looked for in both streams in every row, including rows that set neither.
    for (const QString& secret : {openAIKey, deepgramKey}) {
        EXPECT_FALSE(run.out.contains(secret) || run.err.contains(secret));
    }
}

// Built from the key constants at the top of the file. Objects at namespace scope are initialised
// from top to bottom within a file, so these must stay below them, or they would copy empty
// strings.
const QString withOpenAIKey = QStringLiteral("OPENAI_API_KEY=") + openAIKey;
const QString withDeepgramKey = QStringLiteral("DEEPGRAM_API_KEY=") + deepgramKey;
// The name as the setting spells it. The bindings call the same key Control_R, which is why rows
// with this setting ask bindingLines for that name.
const QString rightCtrl = QStringLiteral("rightctrl");

// Everything denied points at the line that says what to do.
const QString cannotListen = QStringLiteral("denied: see the push-to-talk key above");

// The lines that bind `key` in sway and in Hyprland to run `command press` and `command release`.
QStringList bindingLines(const QString& key, const QString& command)
{
    // Press and release need a binding each, because the key is held while speaking; --no-repeat
    // keeps autorepeat from running press again meanwhile. For XF86Tools and vocalith the first
    // line is "bindsym --no-repeat XF86Tools exec vocalith press". Both values are passed to one
    // arg() call, so a percent sign inside a path is not taken for a placeholder.
    return {QStringLiteral("bindsym --no-repeat %1 exec %2 press").arg(key, command),
            QStringLiteral("bindsym --release %1 exec %2 release").arg(key, command),
            QStringLiteral("bind = , %1, exec, %2 press").arg(key, command),
            QStringLiteral("bindr = , %1, exec, %2 release").arg(key, command)};
}

// The bindings run this build's vocalith by its path, unless PATH finds it by its name.
const QString builtFront = QFileInfo(QStringLiteral(VOCALITH_EXECUTABLE)).canonicalFilePath();
// The build's folder goes in front, so the name resolves to this build even where another vocalith
// is installed. The inherited PATH follows, so other programs are still found. Needs builtFront
// initialised first, hence its place below it.
const QString frontOnPath =
    QStringLiteral("PATH=") + QFileInfo(builtFront).path() + QLatin1Char(':') + qEnvironmentVariable("PATH");

const QString gnomeSession = QStringLiteral("XDG_CURRENT_DESKTOP=GNOME");
// Makes GSettings read the key file below the child's XDG_CONFIG_HOME instead of the settings of
// whoever runs the test. With no key file written, as in GnomeWithoutItsShortcut, there are no
// custom shortcuts to find.
const QString keyfileSettings = QStringLiteral("GSETTINGS_BACKEND=keyfile");
// GNOME Settings' custom shortcuts: someone else's, and Vocalith's.
const QString gnomeShortcuts =
    QStringLiteral("[org/gnome/settings-daemon/plugins/media-keys]\n"
                   "custom-keybindings=['/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0/', "
                   "'/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1/']\n"
                   "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom0]\n"
                   "name='Terminal'\ncommand='kgx'\nbinding='<Super>Return'\n"
                   "[org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/custom1]\n"
                   "name='Vocalith dictation'\ncommand='/usr/bin/vocalith toggle'\nbinding='Control_R'\n");

// Most rows change something in what Working has and list just the lines that this affects. Not
// every gap is fatal: GnomeWithoutItsShortcut expects advice but still exit code 0. The function
// at the end makes a row's name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Desktops, DoctorCommand,
    ::testing::Values(
        Case{"GnomeWithoutItsShortcut",
             {withOpenAIKey, gnomeSession, keyfileSettings},
             rightCtrl,
             {},
             StoredSession::none,
             0,
             {{QStringLiteral("On GNOME"),
               {QStringLiteral("no Vocalith shortcut yet"),
                QStringLiteral("Click \"Add GNOME Shortcut\" in Vocalith's window")}}}},
        Case{"GnomeWithItsShortcut",
             {withOpenAIKey, gnomeSession, keyfileSettings},
             rightCtrl,
             {},
             StoredSession::none,
             0,
             {{QStringLiteral("On GNOME"),
               {QStringLiteral("the custom shortcut \"Vocalith dictation\" runs \"/usr/bin/vocalith toggle\" on "
                               "Control_R")}}},
             {},
             gnomeShortcuts},
        Case{"Working",
             {withOpenAIKey},
             rightCtrl,
             {},
             StoredSession::none,
             0,
             {{QStringLiteral("Session"), {QStringLiteral("X11 (DISPLAY :")}},
              {QStringLiteral("Typing"), {QStringLiteral("XTest on DISPLAY :")}},
              {QStringLiteral("Clipboard"), {QStringLiteral("Qt's clipboard on DISPLAY :")}},
              {QStringLiteral("Push-to-talk key"), {QStringLiteral("rightctrl via X11 XInput2")}},
              {QStringLiteral("Microphone"), {QStringLiteral("granted")}},
              {QStringLiteral("Accessibility"), {QStringLiteral("granted")}},
              {QStringLiteral("Input monitoring"), {QStringLiteral("granted")}},
              {QStringLiteral("Accessibility bus"), {QStringLiteral("on")}},
              // The virtual microphone, by the description PulseAudio gives it.
              {QStringLiteral("Default microphone"), {QStringLiteral("Monitor of Null Output")}},
              {QStringLiteral("Notifications"), {QStringLiteral("fake-notifications")}},
              {QStringLiteral("HUD"), {QStringLiteral("shown: an unmanaged window on DISPLAY :")}},
              {QStringLiteral("Keys"),
               {QStringLiteral("OPENAI_API_KEY present, DEEPGRAM_API_KEY missing, stored sign-in no")}}},
             bindingLines(QStringLiteral("Control_R"), builtFront)},
        Case{"BindingForAKeyOnPath",
             {withOpenAIKey, frontOnPath},
             QStringLiteral("f13"),
             {},
             StoredSession::none,
             0,
             {{QStringLiteral("Push-to-talk key"), {QStringLiteral("f13 via X11 XInput2")}}},
             bindingLines(QStringLiteral("XF86Tools"), QStringLiteral("vocalith"))},
        // Wayland sessions whose compositor is not there (a real one is checked under sway).
        Case{"WaylandWithXWaylandButNoCompositor",
             {withOpenAIKey, QStringLiteral("WAYLAND_DISPLAY=/nonexistent/wayland-0"),
              QStringLiteral("XDG_SESSION_TYPE=wayland")},
             rightCtrl,
             {},
             StoredSession::none,
             1,
             {{QStringLiteral("Session"), {QStringLiteral("Wayland (/nonexistent/wayland-0; XWayland on :")}},
              {QStringLiteral("Typing"), {QStringLiteral("none: cannot connect to the Wayland compositor")}},
              {QStringLiteral("Clipboard"),
               {QStringLiteral("Qt's clipboard, only while a Vocalith window has the focus")}},
              {QStringLiteral("Accessibility"), {QStringLiteral("zwp_virtual_keyboard_v1")}},
              {QStringLiteral("HUD"), {QStringLiteral("shown: an unmanaged window on XWayland :")}},
              {QStringLiteral("Push-to-talk key"),
               {QStringLiteral("rightctrl via XInput2 only while an XWayland window has the focus")}}}},
        Case{"WaylandWithXWaylandAndQtOnWayland",
             {withOpenAIKey, QStringLiteral("WAYLAND_DISPLAY=/nonexistent/wayland-0"),
              QStringLiteral("XDG_SESSION_TYPE=wayland"), QStringLiteral("QT_QPA_PLATFORM=wayland")},
             rightCtrl,
             {},
             StoredSession::none,
             1,
             {{QStringLiteral("HUD"),
               {QStringLiteral("left out: QT_QPA_PLATFORM=wayland keeps Vocalith's windows off XWayland")}}}},
        Case{"WaylandWithoutXWayland",
             {withOpenAIKey, QStringLiteral("WAYLAND_DISPLAY=/nonexistent/wayland-0"), QStringLiteral("DISPLAY=")},
             rightCtrl,
             {},
             StoredSession::none,
             1,
             {{QStringLiteral("Session"), {QStringLiteral("Wayland without XWayland (/nonexistent/wayland-0)")}},
              {QStringLiteral("HUD"), {QStringLiteral("left out: a Qt 6 window on Wayland takes the focus")}}}},
        Case{"NoDisplay",
             {withOpenAIKey, QStringLiteral("DISPLAY=")},
             rightCtrl,
             {},
             StoredSession::none,
             1,
             {{QStringLiteral("Session"), {QStringLiteral("no graphical session (DISPLAY is not set)")}},
              {QStringLiteral("Push-to-talk key"),
               {QStringLiteral("rightctrl cannot be watched"), QStringLiteral("XInput2: no X display")}},
              {QStringLiteral("Input monitoring"), {cannotListen}},
              {QStringLiteral("Accessibility"),
               {QStringLiteral("denied:"), QStringLiteral("run it in an X11 session")}}}},
        Case{"NoSessionBus",
             {withOpenAIKey, QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vocalith-bus")},
             rightCtrl,
             {},
             StoredSession::none,
             1,
             {{QStringLiteral("Accessibility bus"), {QStringLiteral("not running on the session bus")}},
              {QStringLiteral("Accessibility"),
               {QStringLiteral("denied: the accessibility bus is not running"), QStringLiteral("gsettings set")}},
              {QStringLiteral("Notifications"), {QStringLiteral("no notification service")}}}},
        Case{"NoMicrophone",
             {withOpenAIKey, QStringLiteral("PULSE_SERVER=unix:/nonexistent/vocalith-pulse")},
             rightCtrl,
             {},
             StoredSession::none,
             1,
             {{QStringLiteral("Microphone"),
               {QStringLiteral("denied:"), QStringLiteral("start PulseAudio or PipeWire")}},
              {QStringLiteral("Default microphone"), {QStringLiteral("none")}}}},
        Case{"FnWithoutInputDevices",
             {withOpenAIKey},
             {},
             {},
             StoredSession::none,
             1,
             {{QStringLiteral("Push-to-talk key"),
               {QStringLiteral("fn cannot be watched"), QStringLiteral("only evdev sees fn")}},
              {QStringLiteral("Input monitoring"), {cannotListen}}},
             QStringList{QStringLiteral("Fn cannot be bound there: most keyboards handle it in their own firmware and "
                                        "never report it. Choose another key, such as rightctrl, in "
                                        "Vocalith.PushToTalkKey and bind that:")} +
                 bindingLines(QStringLiteral("Control_R"), builtFront)},
        Case{"NoKeys",
             {QStringLiteral("OPENAI_API_KEY=   ")},
             rightCtrl,
             {},
             StoredSession::none,
             1,
             {{QStringLiteral("Keys"),
               {QStringLiteral("OPENAI_API_KEY missing, DEEPGRAM_API_KEY missing, stored sign-in no"),
                QStringLiteral("set OPENAI_API_KEY")}}}},
        Case{"OnlyTheOtherProvidersKey",
             {withDeepgramKey},
             rightCtrl,
             QStringLiteral("openai"),
             StoredSession::none,
             1,
             {{QStringLiteral("Keys"),
               {QStringLiteral("OPENAI_API_KEY missing, DEEPGRAM_API_KEY present"),
                QStringLiteral("set OPENAI_API_KEY")}}}},
        Case{"DeepgramWithItsKey",
             {withDeepgramKey},
             rightCtrl,
             QStringLiteral("deepgram"),
             StoredSession::none,
             0,
             {{QStringLiteral("Keys"), {QStringLiteral("OPENAI_API_KEY missing, DEEPGRAM_API_KEY present")}}}},
        Case{"SignedInWithoutKeys",
             {},
             rightCtrl,
             {},
             StoredSession::file,
             0,
             {{QStringLiteral("Keys"), {QStringLiteral("stored sign-in yes")}}}},
        Case{"FolderWhereTheSessionFileGoes",
             {},
             rightCtrl,
             {},
             StoredSession::folderInItsPlace,
             1,
             {{QStringLiteral("Keys"), {QStringLiteral("stored sign-in no"), QStringLiteral("sign in")}}}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vocalith
