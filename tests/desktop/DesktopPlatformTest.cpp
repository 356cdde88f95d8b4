// Which back ends the platform picks for a session, from the session description alone: no
// display, no environment variables.
#include "desktop/DesktopPlatform.h"
#include "desktop/portal/GlobalShortcutsKeySource.h"

#include "desktop/DesktopErrors.h"
#include "desktop/KeyStateSource.h"
#include "desktop/evdev/EvdevKeySource.h"
#include "desktop/x11/XInputKeySource.h"

#include <gtest/gtest.h>

#include <ostream>

namespace vocalith {
namespace {

// A back end as the table names it: its short name and the reason given for it.
struct Chosen {
    QString name;
    QString reason;
    // Equality covers the reason as well as the name, so rewording a reason in a back end means
    // updating the rows here too.
    friend bool operator==(const Chosen&, const Chosen&) = default;
    // GoogleTest finds this by argument-dependent lookup and uses it when a comparison fails;
    // without it the message would show the raw bytes of two QStrings.
    friend void PrintTo(const Chosen& c, std::ostream* os)
    {
        *os << '{' << c.name.toStdString() << ", \"" << c.reason.toStdString() << "\"}";
    }
};

// Reduces a backend of whatever service type to the two strings the table compares. The service
// must be non-null even for a back end named "none": callers use it without checking and get their
// error from the call itself. The check is an EXPECT because ASSERT macros need a function
// returning void, so a missing service is recorded and the strings are still compared.
template <typename Service> Chosen chosen(const DesktopBackend<Service>& backend)
{
    EXPECT_TRUE(backend.service) << backend.name.toStdString();
    return {backend.name, backend.reason};
}

using Kind = SessionDescription::Kind;

// One session and what the platform must pick for it. The rows fill this by position, and six
// neighbouring members share the type Chosen, so swapping two of them would still compile and
// would silently compare the wrong back ends. Keep the order here and in the rows the same.
struct Case {
    const char* name;
    SessionDescription session;
    Kind kind = Kind::none;
    Chosen keyMonitor;
    Chosen typer;
    Chosen clipboard;
    Chosen selection;
    Chosen permissions;
    Chosen chime;
    Chosen settings;
    HUDPlacement hud;
};

class DesktopPlatformChoice : public ::testing::TestWithParam<Case> {};

// Builds one platform from the row's session and asks it for each back end in turn. The checks are
// EXPECTs, so one run shows each back end that differs for a session rather than stopping at the
// first.
TEST_P(DesktopPlatformChoice, PicksTheBackEndsOfTheSession)
{
    const Case& row = GetParam();
    const DesktopPlatform platform(row.session);
    // The kind is checked on the description itself, so a session classified wrongly shows up next
    // to the wrong back ends that follow from it.
    EXPECT_EQ(row.session.kind(), row.kind);
    EXPECT_EQ(chosen(platform.keyMonitor()), row.keyMonitor);
    EXPECT_EQ(chosen(platform.typer()), row.typer);
    EXPECT_EQ(chosen(platform.clipboard()), row.clipboard);
    EXPECT_EQ(chosen(platform.selectionDetector()), row.selection);
    EXPECT_EQ(chosen(platform.permissions()), row.permissions);
    // The notifier has no column in the table: its name and reason are expected to be the same in
    // every session, with or without a display.
    EXPECT_EQ(chosen(platform.notifier()),
              (Chosen{QStringLiteral("D-Bus"), QStringLiteral("org.freedesktop.Notifications on the session bus")}));
    EXPECT_EQ(chosen(platform.chime()), row.chime);
    EXPECT_EQ(chosen(platform.settingsOpener()), row.settings);
    // Compared member by member, so a failure says whether the visibility, the margin or the
    // reason is off.
    const HUDPlacement hud = platform.hudPlacement();
    EXPECT_EQ(hud.shown, row.hud.shown);
    EXPECT_EQ(hud.bottomMargin, row.hud.bottomMargin);
    EXPECT_EQ(hud.reason, row.hud.reason);
}

// For the row that leaves currentDesktop unset. A desktop that is set but unknown gives another
// reason, as XFCE does in the last row.
const QString helpPagesOnly = QStringLiteral("the help pages (XDG_CURRENT_DESKTOP is not set)");
const QString permissionsWithoutX =
    QStringLiteral("microphone: PulseAudio; accessibility: none without an X display; input monitoring: evdev");
// Two names, because the permissions back end lists just the parts it can use: XTest and XInput2
// need an X display and drop out without one.
const QString permissionsName = QStringLiteral("PulseAudio, XTest, AT-SPI, evdev, XInput2");
const QString permissionsNameWithoutX = QStringLiteral("PulseAudio, AT-SPI, evdev");
// The Wayland rows name a compositor that is not there: what serves on a real one is tested
// under sway.
const QString noCompositor =
    QStringLiteral("cannot connect to the Wayland compositor /nonexistent/wayland-0: No such file or directory");
// Built from noCompositor, so it must stay below it: variables at namespace scope in one source
// file are initialised in the order they are defined.
const QString qtClipboardWithoutDataControl =
    QStringLiteral("Qt's clipboard, only while a Vocalith window has the focus (") + noCompositor + QLatin1Char(')');
// XWayland's input focus names no native Wayland window: only X11 sessions ask it.
const QString treeSearch =
    QStringLiteral("AT-SPI, the focus looked for in the accessibility tree, the active window first");

// Four rows, each expecting a different kind of session. The display's name is carried into the
// reasons: ":1" in the X11 row gives "XInput2 on DISPLAY :1", while ":0" beside a Wayland display
// gives "XInput2 on XWayland :0". The Wayland path is absolute, so it is used as it stands and not
// looked up in the runtime directory, and it must match the path in noCompositor. The HUD has a
// bottom margin of 74 where it is shown and 0 where it is not. The last argument turns the row's
// name into the test's name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Sessions, DesktopPlatformChoice,
    ::testing::Values(
        Case{"X11",
             SessionDescription{.sessionType = QStringLiteral("x11"),
                                .x11Display = QStringLiteral(":1"),
                                .currentDesktop = QStringLiteral("GNOME")},
             Kind::x11,
             {QStringLiteral("evdev, XInput2"), QStringLiteral("evdev, or XInput2 on DISPLAY :1")},
             {QStringLiteral("XTest"), QStringLiteral("XTest on DISPLAY :1")},
             {QStringLiteral("Qt"), QStringLiteral("Qt's clipboard on DISPLAY :1")},
             {QStringLiteral("AT-SPI"),
              QStringLiteral("AT-SPI, the focus looked for in the application that has the X input focus on "
                             "DISPLAY :1")},
             {permissionsName, QStringLiteral("microphone: PulseAudio; accessibility: XTest on DISPLAY :1 and the "
                                              "accessibility bus; input monitoring: evdev, or XInput2 on DISPLAY :1")},
             {QStringLiteral("libcanberra"), QStringLiteral("libcanberra, else the X bell on DISPLAY :1")},
             {QStringLiteral("desktop settings"), QStringLiteral("GNOME's settings pages, else the help pages")},
             {true, 74, QStringLiteral("an unmanaged window on DISPLAY :1 takes no focus")}},
        Case{"WaylandWithXWayland",
             SessionDescription{.sessionType = QStringLiteral("wayland"),
                                .waylandDisplay = QStringLiteral("/nonexistent/wayland-0"),
                                .x11Display = QStringLiteral(":0"),
                                .currentDesktop = QStringLiteral("KDE")},
             Kind::waylandWithXWayland,
             {QStringLiteral("evdev, XInput2"), QStringLiteral("evdev, or XInput2 on XWayland :0")},
             {QStringLiteral("none"), QStringLiteral("none: ") + noCompositor},
             {QStringLiteral("Qt"), qtClipboardWithoutDataControl},
             {QStringLiteral("AT-SPI"), treeSearch},
             {permissionsName, QStringLiteral("microphone: PulseAudio; accessibility: XTest on XWayland :0 and the "
                                              "accessibility bus; input monitoring: evdev, or XInput2 on XWayland :0")},
             {QStringLiteral("libcanberra"), QStringLiteral("libcanberra, else the X bell on XWayland :0")},
             {QStringLiteral("desktop settings"), QStringLiteral("KDE's settings pages, else the help pages")},
             {true, 74, QStringLiteral("an unmanaged window on XWayland :0 takes no focus")}},
        Case{"WaylandWithoutXWayland",
             SessionDescription{.sessionType = QStringLiteral("wayland"),
                                .waylandDisplay = QStringLiteral("/nonexistent/wayland-0")},
             Kind::waylandWithoutXWayland,
             {QStringLiteral("evdev"), QStringLiteral("evdev; XInput2 needs an X display")},
             {QStringLiteral("none"), QStringLiteral("none: ") + noCompositor},
             {QStringLiteral("Qt"), qtClipboardWithoutDataControl},
             {QStringLiteral("AT-SPI"), treeSearch},
             {permissionsNameWithoutX, permissionsWithoutX},
             {QStringLiteral("libcanberra"),
              QStringLiteral("libcanberra, else silence (no X bell without an X display)")},
             {QStringLiteral("help pages"), helpPagesOnly},
             {false, 0, QStringLiteral("a Qt 6 window on Wayland takes the focus; there is no layer shell for it")}},
        Case{"NoDisplay",
             SessionDescription{.sessionType = QStringLiteral("tty"), .currentDesktop = QStringLiteral("XFCE")},
             Kind::none,
             {QStringLiteral("evdev"), QStringLiteral("evdev; XInput2 needs an X display")},
             {QStringLiteral("none"), QStringLiteral("none: no graphical session")},
             {QStringLiteral("Qt"), QStringLiteral("Qt's clipboard; without a graphical session there is none")},
             {QStringLiteral("AT-SPI"), treeSearch},
             {permissionsNameWithoutX, permissionsWithoutX},
             {QStringLiteral("libcanberra"),
              QStringLiteral("libcanberra, else silence (no X bell without an X display)")},
             {QStringLiteral("help pages"), QStringLiteral("the help pages (no settings pages known for XFCE)")},
             {false, 0, QStringLiteral("no graphical session")}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

struct KindCase {
    SessionDescription session;
    Kind kind = Kind::none;
};

// A named Wayland display outweighs the session type: "x11" with "wayland-0" is still Wayland,
// here without XWayland because no X display is given. The type alone is enough too: "wayland"
// with just ":0" counts as Wayland with XWayland. Names made of blanks count as not set, so "x11"
// with a Wayland display of " " and no X display comes out as none. An X display under "tty" or no
// type is plain X11.
TEST(SessionDescription, IsWaylandWhenTheSessionTypeSaysSoOrAWaylandDisplayIsNamed)
{
    const KindCase cases[] = {
        {{.sessionType = QStringLiteral("x11"), .x11Display = QStringLiteral(":1")}, Kind::x11},
        {{.x11Display = QStringLiteral(":1")}, Kind::x11},
        {{.sessionType = QStringLiteral("tty"), .x11Display = QStringLiteral(":1")}, Kind::x11},
        {{.waylandDisplay = QStringLiteral("wayland-0"), .x11Display = QStringLiteral(":0")},
         Kind::waylandWithXWayland},
        {{.sessionType = QStringLiteral("wayland"), .x11Display = QStringLiteral(":0")}, Kind::waylandWithXWayland},
        {{.sessionType = QStringLiteral("x11"), .waylandDisplay = QStringLiteral("wayland-0")},
         Kind::waylandWithoutXWayland},
        {{.sessionType = QStringLiteral("wayland"), .x11Display = QStringLiteral("  ")}, Kind::waylandWithoutXWayland},
        {{.sessionType = QStringLiteral("x11"), .waylandDisplay = QStringLiteral(" ")}, Kind::none},
        {{}, Kind::none},
    };
    // The rows have no names, so a failure prints the three strings that the kind is worked out
    // from.
    for (const KindCase& c : cases) {
        EXPECT_EQ(c.session.kind(), c.kind)
            << c.session.sessionType.toStdString() << " / " << c.session.waylandDisplay.toStdString() << " / "
            << c.session.x11Display.toStdString();
    }
}

// Looks through the whole list, so callers can ask whether XInput2 is there without fixing its
// place. The cast gives null for a source of another class, and the list keeps ownership.
bool watchesXInput2(const std::vector<std::unique_ptr<KeyStateSource>>& sources)
{
    for (const auto& source : sources) {
        if (dynamic_cast<XInputKeySource*>(source.get())) {
            return true;
        }
    }
    return false;
}

// Uses a modifier key on purpose: the global shortcuts portal refuses modifiers, so it adds no
// source under Wayland and the list there stays at one.
TEST(DesktopPlatform, KeySourcesAreEvdevThenXInput2OnlyWhereThereIsAnXDisplay)
{
    const DesktopPlatform x11({.sessionType = QStringLiteral("x11"), .x11Display = QStringLiteral(":1")});
    const DesktopPlatform wayland(
        {.sessionType = QStringLiteral("wayland"), .waylandDisplay = QStringLiteral("wayland-0")});
    const PushToTalkKey rightCtrl = PushToTalkKey::fromName(QStringLiteral("rightctrl"));
    const PushToTalkKey fn = PushToTalkKey::fromName(QStringLiteral("fn"));

    const auto x11Sources = x11.keySources(rightCtrl);
    // Has to stop the test on a mismatch, since front() on an empty list is undefined behaviour.
    ASSERT_EQ(x11Sources.size(), 2u);
    EXPECT_TRUE(dynamic_cast<EvdevKeySource*>(x11Sources.front().get()));
    EXPECT_TRUE(watchesXInput2(x11Sources));
    EXPECT_FALSE(watchesXInput2(x11.keySources(fn)));  // only evdev sees Fn
    EXPECT_FALSE(watchesXInput2(wayland.keySources(rightCtrl)));
    EXPECT_EQ(wayland.keySources(rightCtrl).size(), 1u);
}

// Under Wayland a key the desktop can bind alone also goes to its global shortcuts, after evdev
// and before XInput2 (which sees keys there only while an XWayland window has the focus).
TEST(DesktopPlatform, UnderWaylandTheGlobalShortcutsPortalComesAfterEvdev)
{
    // Has both displays, so all three sources can apply; "pause" is a key the portal accepts on
    // its own.
    const DesktopPlatform wayland({.sessionType = QStringLiteral("wayland"),
                                   .waylandDisplay = QStringLiteral("wayland-0"),
                                   .x11Display = QStringLiteral(":0")});
    const auto sources = wayland.keySources(PushToTalkKey::fromName(QStringLiteral("pause")));
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_TRUE(dynamic_cast<EvdevKeySource*>(sources.at(0).get()));
    EXPECT_TRUE(dynamic_cast<GlobalShortcutsKeySource*>(sources.at(1).get()));
    EXPECT_TRUE(dynamic_cast<XInputKeySource*>(sources.at(2).get()));
    // The same key on X11 must bring no portal source at any position, which shows that the
    // session and not the key decides.
    const DesktopPlatform x11({.sessionType = QStringLiteral("x11"), .x11Display = QStringLiteral(":1")});
    for (const auto& source : x11.keySources(PushToTalkKey::fromName(QStringLiteral("pause")))) {
        EXPECT_FALSE(dynamic_cast<GlobalShortcutsKeySource*>(source.get()));
    }
}

// Checks the translation from key name to trigger without any platform or portal. The trigger is a
// keysym name and not the key's name in capitals: "f13" becomes "XF86Tools", while "f9" happens to
// become "F9". Refusals fall into three groups, each with its own wording: modifiers, Fn, and
// names that are no key.
TEST(GlobalShortcutsKeySource, TheTriggerIsTheKeysKeysymAndNeverAModifierAlone)
{
    struct Case {
        const char* key;
        const char* trigger;  // empty: refused
        const char* reason;   // a word of the refusal
    };
    const Case cases[] = {
        {"pause", "Pause", ""},         {"scrolllock", "Scroll_Lock", ""},
        {"f13", "XF86Tools", ""},       {"f9", "F9", ""},
        {"rightctrl", "", "modifier"},  {"leftalt", "", "modifier"},
        {"rightmeta", "", "modifier"},  {"fn", "", "Fn"},
        {"nosuchkey", "", "not a key"},
    };
    for (const Case& c : cases) {
        QString why;
        const std::optional<QString> trigger =
            GlobalShortcutsKeySource::triggerFor(PushToTalkKey::fromName(QString::fromLatin1(c.key)), &why);
        // A refusal comes back as no value, which value_or turns into the table's mark for
        // refused.
        EXPECT_EQ(trigger.value_or(QString()).toStdString(), c.trigger) << c.key;
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.reason))) << c.key << ": " << why.toStdString();
    }
}

// Two answers are checked that differ on purpose. typing() reports on the compositor and the
// portal together, while the typer's own error carries the compositor's reason alone.
TEST(DesktopPlatform, WithoutACompositorTypingFailsWithTheReason)
{
    const DesktopPlatform platform(
        {.sessionType = QStringLiteral("wayland"), .waylandDisplay = QStringLiteral("/nonexistent/wayland-0")});
    const Availability typing = platform.typing();
    EXPECT_FALSE(typing.available);
    // No portal on a test machine without a session bus either: the reason says both.
    EXPECT_TRUE(typing.reason.startsWith(noCompositor + QStringLiteral("; no RemoteDesktop portal either (")))
        << typing.reason.toStdString();
    EXPECT_FALSE(platform.hasAccessibility());

    // The typer exists even though nothing can be typed, and it reports the cause as an error
    // result rather than failing to be created.
    const Result<void> result = platform.typer().service->insert(QStringLiteral("hello"));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(TextInsertionServiceError::accessibilityPermissionMissing));
    EXPECT_EQ(result.error().message, noCompositor);
    EXPECT_TRUE(platform.typer().service->insert({}).ok());  // nothing to type
}

// The windows go on XWayland where there is one, unless the user chose a Qt platform; the HUD
// shows only where Qt runs on X: as a Wayland window it would take the keyboard focus.
TEST(DesktopPlatform, WindowsRunOnXWaylandUnlessTheUserChoseAndTheHUDOnlyOnX)
{
    // guiPlatform is the Qt platform expected from the session, and hudShown whether the HUD may
    // appear with it.
    struct Row {
        SessionDescription session;
        QString guiPlatform;
        bool hudShown;
    };
    const SessionDescription x11{.sessionType = QStringLiteral("x11"), .x11Display = QStringLiteral(":1")};
    const SessionDescription xwayland{.sessionType = QStringLiteral("wayland"),
                                      .waylandDisplay = QStringLiteral("wayland-1"),
                                      .x11Display = QStringLiteral(":0")};
    const SessionDescription waylandOnly{.sessionType = QStringLiteral("wayland"),
                                         .waylandDisplay = QStringLiteral("wayland-1")};
    // Takes the session by value, so the shared descriptions above stay as they are and each row
    // gets its own copy with the Qt platform set.
    auto with = [](SessionDescription session, const char* qtPlatform) {
        session.qtPlatform = QString::fromLatin1(qtPlatform);
        return session;
    };
    // In a list of Qt platforms the first entry decides: "xcb;wayland" shows the HUD and
    // "wayland;xcb" does not, though both name xcb. A user's choice is passed through unchanged,
    // but one made of blanks counts as no choice and gives "xcb" again.
    const Row rows[] = {
        {x11, {}, true},
        {xwayland, QStringLiteral("xcb"), true},
        {with(xwayland, "  "), QStringLiteral("xcb"), true},
        {with(xwayland, "xcb;wayland"), QStringLiteral("xcb;wayland"), true},
        {with(xwayland, "wayland"), QStringLiteral("wayland"), false},
        {with(xwayland, "wayland;xcb"), QStringLiteral("wayland;xcb"), false},
        {waylandOnly, {}, false},
    };
    for (const Row& row : rows) {
        const DesktopPlatform platform(row.session);
        // Names the row in failures of this pass; the trace ends with the loop body, so it does
        // not leak into the next row.
        SCOPED_TRACE(row.session.x11Display.toStdString() + " QT_QPA_PLATFORM=" + row.session.qtPlatform.toStdString());
        EXPECT_EQ(platform.guiPlatform(), row.guiPlatform);
        EXPECT_EQ(platform.hudPlacement().shown, row.hudShown);
    }
    // The reason is put together from the session: it repeats the user's "wayland" and names the
    // XWayland display, ":0", that the HUD would use.
    EXPECT_EQ(DesktopPlatform(with(xwayland, "wayland")).hudPlacement().reason,
              QStringLiteral("QT_QPA_PLATFORM=wayland keeps Vocalith's windows off XWayland, and on Wayland a Qt 6 "
                             "window takes the focus; unset it to show the HUD on XWayland :0"));
}

// If typing() looked at DISPLAY instead of the session, a run on a desktop with a working X server
// would find that one and report typing as available.
TEST(DesktopPlatform, ProbesAskTheSessionsDisplayNotTheEnvironments)
{
    // No server listens there, whatever DISPLAY this test runs with.
    const DesktopPlatform platform({.sessionType = QStringLiteral("x11"), .x11Display = QStringLiteral(":4711")});
    const Availability typing = platform.typing();
    EXPECT_FALSE(typing.available);
    EXPECT_EQ(typing.reason, QStringLiteral("no X display"));
}

}  // namespace
}  // namespace vocalith
