/*
 * Drives the real configuration window against a FakeMenuBarController that supplies its state and
 * records what the window asks for. A test fills in the fake, shows the window, finds items by
 * object name, acts on them by pointer, keyboard or accessibility action, and compares the visible
 * texts and the order of the recorded calls. One presenter serves a whole test, so tests that go
 * through several cases show the same window again for a new fake. When the fake changes while the
 * window is open, the window has to hear of it through a publish, a signal or a refresh, and
 * events must be processed before the result is read.
 */
#include "app/ui/ConfigurationWindowController.h"
#include "FakeMenuBarController.h"
#include "UiTestSupport.h"

#include <QAccessible>
#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace vocalith;
using vocalith::test::FakeMenuBarController;
using vocalith::test::findVisibleItem;
using vocalith::test::waitUntil;

namespace {

// Holds the presenter and the helpers that look into its window. The helpers use window() and
// content() without a null check, so showFor has to come before them.
class ConfigurationWindowTest : public ::testing::Test {
protected:
    // Runs after the test body, so the fakes declared there are already destroyed while the
    // presenter still exists. The same happens between the passes of a loop that declares its fake
    // inside.
    void TearDown() override { presenter.reset(); }

    // Shows the window for `controller` and waits until it is on screen and laid out.
    void showFor(FakeMenuBarController& controller)
    {
        presenter->show(controller);
        // Exposure comes from the window system and can take a while, hence a wait and not just
        // settle(). A failed assertion leaves only this helper; the test body goes on.
        ASSERT_TRUE(waitUntil([&] { return window()->isExposed() && presenter->content() != nullptr; }));
        settle();
    }

    static void settle()
    {
        // Several rounds, because handling one event can post the next, as when a changed property
        // leads to a new layout. Each round ends early if nothing is pending, so this is no fixed
        // delay; whatever depends on the window system or on time needs waitUntil.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }

    QQuickWindow* window() const { return presenter->window(); }
    QQuickItem* item(const char* name) const
    {
        return findVisibleItem(presenter->content(), QString::fromLatin1(name));
    }
    // A hidden item and a name that does not exist both give false, so when an item is renamed,
    // the checks that expect it to be hidden must be changed too or they pass without testing
    // anything.
    bool shown(const char* name) const { return item(name) != nullptr; }
    // "<hidden>" sets a missing item apart from a visible one whose text is empty. An item with no
    // `text` property also gives an empty string, which lets the tests use this on plain rows.
    QString text(const char* name) const
    {
        QQuickItem* found = item(name);
        return found != nullptr ? found->property("text").toString() : QStringLiteral("<hidden>");
    }

    // A real click in the middle of a visible item.
    void click(const char* name)
    {
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        // Turns the item's own centre into window coordinates: for an item 100 by 30 placed at
        // (20, 200), (50, 15) becomes (70, 215).
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        // An item can be visible and yet scrolled out of the window, where the click would miss
        // it; this reports that instead of a puzzling failure later.
        ASSERT_TRUE(window()->contentItem()->contains(centre)) << name << " is out of view";
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        settle();
    }

    // What a screen reader does: the button's "Press" action, with no pointer involved.
    void pressAccessibly(const char* name)
    {
        // Needs no position, so unlike click() it also reaches an item that is scrolled out of
        // view.
        QQuickItem* target = item(name);
        ASSERT_NE(target, nullptr) << name;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(target);
        ASSERT_TRUE(accessible != nullptr && accessible->actionInterface() != nullptr) << name;
        // Checked first so that an item without a press action fails here, not later through a
        // call that was never recorded.
        ASSERT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        settle();
    }

    void typeText(const QString& text)
    {
        for (const QChar c : text) {
            // Keys go to the window and from there to the item with the active focus, so the
            // caller must focus a field first. toLatin1 turns characters outside Latin-1 into 0,
            // which limits this to plain text.
            QTest::keyClick(window(), c.toLatin1());
        }
        settle();
    }

    // The texts of the visible items under `parentName` called `name`.
    QStringList texts(const char* parentName, const char* name) const
    {
        // Goes depth first, so the texts come in the order of the item tree. The parent itself is
        // not compared, and a hidden or missing parent gives the same empty list as one without
        // matches.
        QStringList result;
        QQuickItem* parent = item(parentName);
        if (parent == nullptr) {
            return result;
        }
        // A std::function because the walk calls itself, which a lambda held in `auto` cannot do
        // by name.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* node) {
            for (QQuickItem* child : node->childItems()) {
                if (!child->isVisible()) {
                    // Skips the whole subtree of a hidden item, not just the item.
                    continue;
                }
                if (child->objectName() == QLatin1String(name)) {
                    result << child->property("text").toString();
                }
                walk(child);
            }
        };
        walk(parent);
        return result;
    }

    // GoogleTest builds a new fixture for each test, so each starts with a presenter that has no
    // window yet.
    std::unique_ptr<ConfigurationWindowController> presenter = std::make_unique<ConfigurationWindowController>();
};

}  // namespace

TEST_F(ConfigurationWindowTest, OpensAsAFixedWidthTitledWindowAndRefreshesWhenShown)
{
    FakeMenuBarController controller;
    EXPECT_EQ(presenter->window(), nullptr);
    // Closing before the first showing must neither fail nor create the window, which the next
    // line confirms.
    presenter->close();  // nothing to close yet
    EXPECT_EQ(presenter->window(), nullptr);

    showFor(controller);
    EXPECT_EQ(window()->title(), QStringLiteral("Vocalith"));
    EXPECT_EQ(window()->width(), 560);
    // Equal limits leave the width no room to change. The height is checked on its own below, as
    // it depends on the content.
    EXPECT_EQ(window()->minimumWidth(), window()->maximumWidth()) << "not resizable";
    EXPECT_FALSE(window()->flags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window()->flags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == window(); })) << "it takes the focus";
    // Its height follows the content.
    EXPECT_NEAR(window()->height(), presenter->content()->implicitHeight(), 1.0);
    // The whole list is compared, so showing must cause exactly these two calls in this order.
    // Other tests skip them with mid(2) or clear the list first.
    EXPECT_EQ(controller.calls,
              (QStringList{QStringLiteral("refreshPermissions"), QStringLiteral("prepareMicrophone")}));
}

TEST_F(ConfigurationWindowTest, ContentTallerThanTheScreenScrollsInAWindowThatStaysOnIt)
{
    // A first start with nothing granted: three cards with their steps.
    FakeMenuBarController controller;
    controller.account().signedIn = false;
    // With all three denied and nobody signed in, the content is long enough for the test to mean
    // something.
    controller.permissions().snapshot = FakeMenuBarController::snapshot("denied", "denied", "denied");
    showFor(controller);
    const QRect area = window()->screen()->availableGeometry();
    const QRect placed = window()->geometry();
    // A precondition and not the point of the test: on a screen with 1080 usable pixels the
    // content must be taller than 1020, or a window that fits would prove nothing.
    ASSERT_GT(presenter->content()->implicitHeight(), area.height() - 60) << "the content fits this screen";
    EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height() << " on " << area.height();
}

TEST_F(ConfigurationWindowTest, AccountShowsExactlyOneRowInOrderOfPrecedence)
{
    struct Case {
        bool signedIn;
        bool signingIn;
        QString email;
        const char* row;
        QString accountName;
    };
    // Signed in beats signing in, which beats the button: the third case sets both flags and still
    // expects signedInRow. An account without an email reads "Signed in", and the name is hidden
    // whenever that row is.
    const Case cases[] = {
        {true, false, QStringLiteral("ada@example.com"), "signedInRow", QStringLiteral("ada@example.com")},
        {true, false, QString(), "signedInRow", QStringLiteral("Signed in")},
        {true, true, QString(), "signedInRow", QStringLiteral("Signed in")},
        {false, true, QString(), "signingInRow", QStringLiteral("<hidden>")},
        {false, false, QString(), "signInButton", QStringLiteral("<hidden>")},
    };
    for (const Case& c : cases) {
        FakeMenuBarController controller;
        controller.account().signedIn = c.signedIn;
        controller.account().signingIn = c.signingIn;
        controller.account().email = c.email;
        showFor(controller);
        // Looks at all three rows and not just the expected one, so a second row showing beside it
        // fails.
        for (const char* row : {"signedInRow", "signingInRow", "signInButton"}) {
            EXPECT_EQ(shown(row), qstrcmp(row, c.row) == 0) << row << " for " << c.signedIn << c.signingIn;
        }
        EXPECT_EQ(text("accountName"), c.accountName);
    }
}

TEST_F(ConfigurationWindowTest, AccountButtonsCallTheController)
{
    // Clicked with the pointer, and pressed through the accessibility interface.
    for (const bool accessibly : {false, true}) {
        SCOPED_TRACE(accessibly ? "pressed accessibly" : "clicked");
        // Runs the same steps through either helper, so both ways of pressing must lead to
        // identical calls.
        const auto press = [&](const char* name) { accessibly ? pressAccessibly(name) : click(name); };
        FakeMenuBarController controller;
        controller.account().signedIn = false;
        showFor(controller);
        press("signInButton");
        // The controller reports the sign-in running; the window offers to cancel it.
        controller.account().signingIn = true;
        // Pressing the button did not set signingIn; the test plays the application's part by
        // changing the fake's state and announcing it.
        controller.publish();
        settle();
        // The row has no text of its own, so an empty string means visible, where "<hidden>" would
        // mean it is not.
        EXPECT_EQ(text("signingInRow"), QString()) << "spinner row shown";
        EXPECT_FALSE(shown("signInButton"));
        press("cancelSignInButton");
        // The sign-in completes: the window follows at once.
        controller.account().signingIn = false;
        controller.account().signedIn = true;
        controller.publish();
        settle();
        press("signOutButton");
        // mid(2) leaves out the refreshPermissions and prepareMicrophone calls made by showing the
        // window.
        EXPECT_EQ(controller.calls.mid(2), (QStringList{QStringLiteral("signInWithGoogle"),
                                                        QStringLiteral("cancelSignIn"), QStringLiteral("signOut")}));
        // Makes the second pass begin with a hidden window, as the first did.
        presenter->window()->hide();
    }
}

TEST_F(ConfigurationWindowTest, MessagesShowUnlessBlank)
{
    struct Case {
        QString message;
        bool shown;
    };
    // The blank cases are set texts made only of spaces, tabs and line breaks, so a test for an
    // empty string would not be enough to hide them.
    const Case cases[] = {
        {QString(), false},
        {QStringLiteral("  \n"), false},
        {QStringLiteral("\t \r\n"), false},
        {QStringLiteral("  Session restore failed: offline  "), true},
        {QStringLiteral("<b>not markup</b>"), true},
    };
    for (const Case& c : cases) {
        FakeMenuBarController controller;
        controller.account().statusMessage = c.message;
        controller.permissions().monitorFailure = c.message;
        showFor(controller);
        for (const char* name : {"authStatusMessage", "monitorErrorMessage"}) {
            EXPECT_EQ(shown(name), c.shown) << name << " for '" << qPrintable(c.message) << "'";
            if (c.shown) {
                // Blankness decides only whether the message is shown: the spaces around "Session
                // restore failed: offline" must survive.
                EXPECT_EQ(text(name), c.message) << "shown verbatim, untrimmed";
                // The `text` property would read "<b>not markup</b>" even if the item drew it in
                // bold, so the format has to be checked separately.
                EXPECT_EQ(item(name)->property("textFormat").toInt(), int(Qt::PlainText));
            }
        }
    }
}

TEST_F(ConfigurationWindowTest, MicrophoneCardFollowsItsState)
{
    FakeMenuBarController controller;
    // The states are given in the order microphone, accessibility, input monitoring. With the
    // other two granted, only the microphone has a card, so "permissionAction" can mean just one
    // button.
    controller.permissions().snapshot = FakeMenuBarController::snapshot("notDetermined", "granted", "granted");
    showFor(controller);
    QQuickItem* microphone = item("microphoneRow");
    ASSERT_NE(microphone, nullptr);
    EXPECT_EQ(texts("microphoneRow", "cardTitle"), QStringList{QStringLiteral("Microphone — Not granted")});
    EXPECT_EQ(texts("microphoneRow", "step"),
              (QStringList{QStringLiteral("1. Click \"Allow Microphone Access\" below"),
                           QStringLiteral("2. Click \"Allow\" in the prompt that appears")}));
    EXPECT_EQ(texts("microphoneRow", "permissionAction"), QStringList{QStringLiteral("Allow Microphone Access")});
    EXPECT_TRUE(shown("permissionButtons")) << "an undecided microphone counts as missing";

    // Drops the calls made by showing, so that the comparison can be with the whole list.
    controller.calls.clear();
    click("permissionAction");
    EXPECT_EQ(controller.calls, QStringList{QStringLiteral("requestMicrophoneAccess")});

    // The user refused: the next refresh shows the settings steps.
    controller.permissions().nextSnapshot = FakeMenuBarController::snapshot("denied", "granted", "granted");
    // The denied state was put into nextSnapshot, so it is this click, not the assignment, that
    // has to turn two steps into four and the request into a link to the settings.
    click("refreshButton");
    EXPECT_EQ(texts("microphoneRow", "step").size(), 4);
    EXPECT_EQ(texts("microphoneRow", "permissionAction"), QStringList{QStringLiteral("Open Microphone Settings")});
    controller.calls.clear();
    click("permissionAction");
    EXPECT_EQ(controller.calls, QStringList{QStringLiteral("openSystemSettings:microphone")});
}

TEST_F(ConfigurationWindowTest, PermissionRowsCardsAndTheirActions)
{
    FakeMenuBarController controller;
    // One granted, one denied and one undecided: the two that are not granted get a card each with
    // the same "Not granted" wording, and the granted microphone gets none.
    controller.permissions().snapshot = FakeMenuBarController::snapshot("granted", "denied", "notDetermined");
    showFor(controller);
    EXPECT_EQ(
        texts("permissionsSection", "cardTitle"),
        (QStringList{QStringLiteral("Accessibility — Not granted"), QStringLiteral("Input Monitoring — Not granted")}));
    EXPECT_EQ(texts("microphoneRow", "cardTitle"), QStringList());
    for (const char* row : {"accessibilityRow", "inputMonitoringRow"}) {
        const QStringList steps = texts(row, "step");
        // Stops the test before steps[0] and steps[3] are read from a list that may be too short.
        ASSERT_EQ(steps.size(), 4) << row;
        EXPECT_TRUE(steps[0].startsWith(QLatin1String("1. "))) << qPrintable(steps[0]);
        EXPECT_EQ(steps[3], QStringLiteral("4. Come back here and click Refresh"));
    }
    EXPECT_TRUE(texts("inputMonitoringRow", "explanation").value(0).contains(QLatin1String("\"input\" group")));
    EXPECT_TRUE(
        texts("inputMonitoringRow", "step").join(QLatin1Char('\n')).contains(QLatin1String("usermod -aG input")));
    controller.calls.clear();
    // One button serves both missing permissions, so a single call is expected.
    click("requestPermissionsButton");
    EXPECT_EQ(controller.calls, QStringList{QStringLiteral("testPermissions")});
}

TEST_F(ConfigurationWindowTest, TryItAndDoneFollowKeyAndPermissions)
{
    // `live` is whether the window is ready to try: it decides between the real box and the
    // disabled one, and whether Done is enabled. An empty `hint` means that no hint is shown.
    struct Case {
        const char* name;
        bool signedIn;
        bool keyConfigured;
        PermissionSnapshot snapshot;
        std::optional<QString> monitorError;
        bool live;
        QString hint;
        bool permissionButtons;
    };
    const PermissionSnapshot allGranted = FakeMenuBarController::snapshot("granted", "granted", "granted");
    const QString signIn = QStringLiteral("Sign in above to get started.");
    const QString grant = QStringLiteral("Grant all permissions above to get started.");
    // Each case breaks one condition, and the last breaks several. A failed monitor blocks trying
    // although nothing is missing, so there are no permission buttons; being signed in without a
    // key still asks for a sign-in; and with both key and permissions missing, the sign-in hint
    // wins.
    const Case cases[] = {
        {"ready", true, true, allGranted, {}, true, {}, false},
        {"monitor failed", true, true, allGranted, QStringLiteral("Input Monitoring permission is required."), false,
         grant, false},
        {"permission missing",
         true,
         true,
         FakeMenuBarController::snapshot("granted", "denied", "granted"),
         {},
         false,
         grant,
         true},
        {"signed in without a key", true, false, allGranted, {}, false, signIn, false},
        {"signed out",
         false,
         false,
         FakeMenuBarController::snapshot("denied", "denied", "denied"),
         {},
         false,
         signIn,
         true},
    };
    for (const Case& c : cases) {
        FakeMenuBarController controller;
        // Set apart from keyConfigured because the two feed different parts: the account row
        // follows this one, the hint and the try-it box follow the key.
        controller.account().signedIn = c.signedIn;
        controller.account().keyConfigured = c.keyConfigured;
        controller.permissions().snapshot = c.snapshot;
        controller.permissions().monitorFailure = c.monitorError;
        showFor(controller);
        EXPECT_EQ(shown("tryItSteps"), c.live) << c.name;
        EXPECT_EQ(shown("tryItBox"), c.live) << c.name;
        EXPECT_EQ(shown("disabledTryItBox"), !c.live) << c.name;
        // A hidden hint is turned into an empty string to match the "ready" case; text() alone
        // would give "<hidden>".
        EXPECT_EQ(shown("tryItHint") ? text("tryItHint") : QString(), c.hint) << c.name;
        EXPECT_EQ(shown("permissionButtons"), c.permissionButtons) << c.name;
        EXPECT_EQ(shown("signedInRow"), c.signedIn) << c.name << ": the account follows isSignedIn";
        // Later lines use the button through its pointer, so it must exist in every case, enabled
        // or not.
        ASSERT_NE(item("doneButton"), nullptr);
        EXPECT_EQ(item("doneButton")->isEnabled(), c.live) << c.name;
        if (!c.live) {
            QQuickItem* box = item("disabledTryItBox");
            EXPECT_FALSE(box->isEnabled());
            EXPECT_DOUBLE_EQ(box->opacity(), 0.4);
            // The disabled box must be blank, without even the placeholder that the real box
            // shows.
            EXPECT_EQ(box->property("text").toString(), QString());
            EXPECT_EQ(box->property("placeholderText").toString(), QString());
        }
        // Return is the Done key only while Done is enabled.
        controller.calls.clear();
        QTest::keyClick(window(), Qt::Key_Return);
        settle();
        EXPECT_EQ(controller.calls.contains(QStringLiteral("closeConfiguration")), c.live) << c.name;
    }
}

TEST_F(ConfigurationWindowTest, OnWaylandSaysHowTextReachesOtherApplications)
{
    // Left at the fake's defaults, under which the section must stay hidden.
    FakeMenuBarController x11;
    showFor(x11);
    EXPECT_FALSE(shown("desktopRoutes"));

    FakeMenuBarController wayland;
    wayland.configuration().routes =
        QStringLiteral("Typing: none: the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)\n"
                       "Clipboard: zwlr_data_control_manager_v1 on Wayland wayland-1: set without a window");
    showFor(wayland);
    // Compared whole, so both lines and the break between them have to arrive unchanged.
    EXPECT_EQ(text("desktopRoutes"), wayland.configuration().routes);
}

TEST_F(ConfigurationWindowTest, CompositorBindingLinesCanBeCopiedButNotEdited)
{
    const QString lines = QStringLiteral("# sway\nbindsym --no-repeat Control_R exec vocalith press\n"
                                         "bindsym --release Control_R exec vocalith release");
    FakeMenuBarController withoutNote;
    withoutNote.configuration().bindingLines = lines;
    // Cleared on purpose: without a note its item must vanish while the lines stay.
    withoutNote.configuration().bindingNote.clear();
    showFor(withoutNote);
    EXPECT_FALSE(shown("compositorBindingNote"));
    EXPECT_EQ(text("compositorBindingLines"), lines);

    FakeMenuBarController controller;
    controller.configuration().bindingLines = lines;
    controller.configuration().bindingNote = QStringLiteral("Fn cannot be bound there.");
    showFor(controller);
    EXPECT_EQ(text("compositorBindingNote"), QStringLiteral("Fn cannot be bound there."));
    EXPECT_EQ(text("compositorBindingLines"), lines);

    // Clicked and selected whole, as a person copies it; typing changes nothing.
    click("compositorBindingLines");
    QQuickItem* block = item("compositorBindingLines");
    // Without the focus, the Ctrl+A and the typing below would go elsewhere, and the unchanged
    // text at the end would prove nothing.
    ASSERT_TRUE(block->hasActiveFocus());
    QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
    settle();
    // Qt separates paragraphs in a selection with U+2029 and not with a line break, so the three
    // selected lines match only after this replacement.
    EXPECT_EQ(block->property("selectedText").toString().replace(QChar(0x2029), u'\n'), lines);
    // All the text is still selected here, so in an editable field "xy" would replace it and
    // Backspace would delete a character; one comparison at the end catches either.
    typeText(QStringLiteral("xy"));
    QTest::keyClick(window(), Qt::Key_Backspace);
    settle();
    EXPECT_EQ(text("compositorBindingLines"), lines);
}

TEST_F(ConfigurationWindowTest, ClosingOnlyHidesAndNeverQuitsTheApplication)
{
    FakeMenuBarController controller;
    showFor(controller);
    // The setting belongs to the whole application, so it is kept here and put back below, or
    // later tests would run with the changed value.
    const bool quitOnLast = QGuiApplication::quitOnLastWindowClosed();
    // Switched on so that this window, if it counted as the application's last, really would end
    // it.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    int lastWindowClosed = 0;
    const QMetaObject::Connection counting =
        QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] { ++lastWindowClosed; });
    // What the window manager's close button does, inside the application's own loop (the
    // only place where the last window closing is noticed).
    QTimer::singleShot(0, window(), [this] { window()->close(); });
    // Ends the loop after half a second whatever the window did, which leaves time for a
    // lastWindowClosed signal to be counted.
    QTimer::singleShot(500, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_EQ(lastWindowClosed, 0);
    // The lambda refers to the local counter, so the connection must not outlive this function.
    QObject::disconnect(counting);
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLast);
    // Shows that closing merely hid the window: the same presenter can bring it back.
    showFor(controller);
    EXPECT_TRUE(window()->isVisible());
}

TEST_F(ConfigurationWindowTest, EveryShowingStartsWithAnEmptyTryItBox)
{
    FakeMenuBarController controller;
    showFor(controller);
    EXPECT_EQ(item("tryItBox")->property("placeholderText").toString(),
              QStringLiteral("Your transcribed text will appear here"));
    // Gives the box the focus that typeText depends on.
    click("tryItBox");
    typeText(QStringLiteral("hello there"));
    settle();
    EXPECT_EQ(text("tryItBox"), QStringLiteral("hello there"));
    QQuickWindow* first = window();

    // Shown again while open, and again after being closed.
    for (const bool closeFirst : {false, true}) {
        if (closeFirst) {
            click("tryItBox");
            typeText(QStringLiteral("more"));
            presenter->close();
            // Waits until the window has gone, so that the next showing really starts from a
            // hidden one.
            EXPECT_TRUE(waitUntil([&] { return !window()->isVisible(); }));
        }
        showFor(controller);
        // The text must be cleared in the same window; a new one would be empty anyway.
        EXPECT_EQ(window(), first) << "the window is reused";
        EXPECT_TRUE(window()->isVisible());
        EXPECT_EQ(text("tryItBox"), QString());
    }
    click("doneButton");
    // The button leaves closing to the controller, so what is checked is the recorded call and not
    // whether the window is hidden.
    EXPECT_EQ(controller.calls.last(), QStringLiteral("closeConfiguration"));
}

TEST_F(ConfigurationWindowTest, InstructionsNameTheConfiguredKey)
{
    // The last two entries are the edge cases: an empty name falls back to "Fn", and " RightCtrl "
    // shows that outer spaces and letter case are ignored.
    const std::pair<const char*, const char*> labels[] = {
        {"fn", "Fn"},   {"rightctrl", "Right Ctrl"},   {"rightalt", "Right Alt"},
        {"f13", "F13"}, {"scrolllock", "Scroll Lock"}, {"pause", "Pause"},
        {"", "Fn"},     {" RightCtrl ", "Right Ctrl"},
    };
    for (const auto& [name, label] : labels) {
        EXPECT_EQ(ConfigurationWindowController::keyLabel(QString::fromLatin1(name)), QString::fromUtf8(label)) << name;
    }

    // Must come before the file is written, because it checks the default that applies while no
    // key is stored.
    EXPECT_EQ(ConfigurationWindowController::configuredKeyName(), QStringLiteral("fn"));
    const QString file = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                             .filePath(QStringLiteral("Vocalith/Vocalith.conf"));
    {
        // The inner block matters: QSettings writes its changes at the latest when it is
        // destroyed, so the file is complete before the key is read again.
        QSettings settings(file, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Vocalith.PushToTalkKey"), QStringLiteral("rightctrl"));
    }
    EXPECT_EQ(ConfigurationWindowController::configuredKeyName(), QStringLiteral("rightctrl"));
    FakeMenuBarController controller;
    controller.preferences().label = QStringLiteral("Right Ctrl");  // the preferences name the key
    showFor(controller);
    // Removed before the assertion that could leave the test early, so a failure does not pass
    // "rightctrl" on to later tests.
    QFile::remove(file);
    ASSERT_TRUE(shown("tryItSteps"));
    QStringList lines;
    // Differs from texts() in taking any item with a text, whatever its name and even if hidden,
    // so an extra line in the steps makes the comparison fail.
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* node) {
        for (QQuickItem* child : node->childItems()) {
            const QString t = child->property("text").toString();
            if (!t.isEmpty()) {
                lines << t;
            }
            collect(child);
        }
    };
    collect(item("tryItSteps"));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("1. Click the text box below"),
                                  QStringLiteral("2. Hold the Right Ctrl key and speak"),
                                  QStringLiteral("3. Release Right Ctrl — your words appear in the box")}));
}

// The Preferences page as a keyboard or screen reader user meets it: every control has a name on
// the accessibility bus, the key chooser and the key fields call the controller, and a typed key
// never stays in its field.
TEST_F(ConfigurationWindowTest, PreferencesPageIsOperableWithoutAPointer)
{
    FakeMenuBarController controller;
    showFor(controller);
    EXPECT_FALSE(shown("preferencesPage"));
    // Besides switching pages, opening the tab has to reload the keys and turn on the microphone
    // meter, which the recorded calls confirm.
    pressAccessibly("preferencesTab");
    ASSERT_TRUE(shown("preferencesPage"));
    EXPECT_FALSE(shown("setupPage"));
    EXPECT_TRUE(controller.calls.contains(QStringLiteral("reloadKeys")));
    EXPECT_TRUE(controller.calls.contains(QStringLiteral("setMeterActive:1")));

    // All of these must be visible, enabled and named at the same time on one page, so the fake's
    // defaults have to leave each control usable.
    for (const char* name :
         {"chooseKeyButton", "holdStyle", "toggleStyle", "serviceChoice", "openaiKeyField", "openaiSaveKeyButton",
          "deepgramKeyField", "originField", "modelField", "testServerButton", "languageField", "microphoneChoice",
          "vocabularyField", "startAtLogin", "showLiveTranscript"}) {
        SCOPED_TRACE(name);
        QQuickItem* control = item(name);
        ASSERT_NE(control, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr);
        // Buttons and boxes are named by their text once the bridge is active; fields by a name,
        // the key fields (which Qt Quick gives no name, being password fields) by their description.
        const QString said = accessible->state().passwordEdit ? accessible->text(QAccessible::Description)
                                                              : accessible->text(QAccessible::Name);
        // Fails only if a control has neither an accessible name or description nor a text of its
        // own.
        EXPECT_FALSE(said.isEmpty() && control->property("text").toString().isEmpty());
        EXPECT_TRUE(control->isEnabled());
    }

    pressAccessibly("chooseKeyButton");
    EXPECT_EQ(controller.calls.last(), QStringLiteral("startKeyCapture"));
    // The press only recorded startKeyCapture, so the test itself sets the capturing state that
    // brings up the prompt and the cancel button.
    controller.preferences().capturing = true;
    controller.preferences().keyNote = QStringLiteral("Space is needed for typing.");
    controller.preferences().publish();
    settle();
    EXPECT_TRUE(shown("capturePrompt"));
    EXPECT_EQ(text("keyMessage"), QStringLiteral("Space is needed for typing."));
    pressAccessibly("cancelKeyButton");
    EXPECT_EQ(controller.calls.last(), QStringLiteral("cancelKeyCapture"));

    // Focused directly and not by a click, in keeping with a test that does without a pointer.
    item("openaiKeyField")->forceActiveFocus();
    typeText(QStringLiteral("sk-typed"));
    pressAccessibly("openaiSaveKeyButton");
    // The recorded call carries the service and the typed key, so the value was handed over before
    // the field was emptied, as the next line checks.
    EXPECT_EQ(controller.calls.last(), QStringLiteral("saveKey:openai:sk-typed"));
    EXPECT_EQ(text("openaiKeyField"), QString());

    // Without a keyring the fields are off and the page says what to do instead.
    controller.preferences().keyring = false;
    controller.preferences().keyringNote = QStringLiteral("No Secret Service runs in this session.");
    controller.preferences().publish();
    settle();
    EXPECT_FALSE(item("openaiKeyField")->isEnabled());
    EXPECT_EQ(text("keyringMessage"), QStringLiteral("No Secret Service runs in this session."));
}

// GNOME shows no tray icons without an extension: there the window is the way to what the tray's
// menu offers.
TEST_F(ConfigurationWindowTest, WithoutATrayTheWindowOffersTheTraysMenu)
{
    // The fake has a tray by default, so neither the section nor its note may appear.
    FakeMenuBarController withTray;
    showFor(withTray);
    EXPECT_FALSE(shown("dictationSection"));
    EXPECT_FALSE(shown("noTrayNote"));

    FakeMenuBarController controller;
    controller.configuration().tray = false;
    // The newest transcript comes first and holds a double space and a line break; the copy call
    // below must carry it exactly so, not a shortened or tidied version.
    controller.recent = {QStringLiteral("The  newest\ntranscript, whole"), QStringLiteral("an older one")};
    controller.retryable = true;
    showFor(controller);
    ASSERT_TRUE(shown("dictationSection"));
    EXPECT_TRUE(shown("noTrayNote"));
    EXPECT_EQ(text("dictationStatus"), QStringLiteral("Status: ") + controller.configuration().statusText());

    controller.calls.clear();
    pressAccessibly("provider-deepgram");
    pressAccessibly("copyTranscriptButton");
    pressAccessibly("retryLastRecordingButton");
    // The button must go off by itself after one press, with no publish from the test, so the same
    // recording cannot be sent twice.
    EXPECT_FALSE(item("retryLastRecordingButton")->isEnabled()) << "the recording was handed over";
    pressAccessibly("typeLastAgainButton");
    pressAccessibly("quitButton");
    // Five presses give six calls: closeConfiguration is recorded between the retry and the
    // typing, so the window is asked to close before any text is typed.
    EXPECT_EQ(controller.calls,
              (QStringList{QStringLiteral("select:deepgram"), QStringLiteral("copy:The  newest\ntranscript, whole"),
                           QStringLiteral("retryLastRecording"), QStringLiteral("closeConfiguration"),
                           QStringLiteral("typeLastTranscript"), QStringLiteral("quitApp")}));
    EXPECT_TRUE(item("provider-deepgram")->property("checked").toBool());

    controller.dictation().state =
        DictationState::recording(QDateTime::currentDateTimeUtc(), RecordingSessionMode::dictation);
    // Assigning the state tells nobody; the signal is what makes the window read the status again.
    emit controller.dictation().dictationStateChanged();
    settle();
    EXPECT_EQ(text("dictationStatus"), QStringLiteral("Status: Recording"));

    // With no transcripts and nothing to retry, the three buttons stay in place but disabled,
    // while Quit works regardless.
    FakeMenuBarController nothingYet;
    nothingYet.configuration().tray = false;
    showFor(nothingYet);
    for (const char* name : {"copyTranscriptButton", "typeLastAgainButton", "retryLastRecordingButton"}) {
        EXPECT_FALSE(item(name)->isEnabled()) << name;
    }
    EXPECT_TRUE(item("quitButton")->isEnabled());
}

// What goes into GNOME's settings is on screen before the button writes it, and the same place
// takes it out again.
TEST_F(ConfigurationWindowTest, TheGnomeShortcutIsShownBeforeItIsAddedAndCanBeRemoved)
{
    FakeMenuBarController elsewhere;
    showFor(elsewhere);
    EXPECT_FALSE(shown("gnomeShortcutSection"));

    FakeMenuBarController controller;
    // The path contains a space, so the command shown has to keep the quotes around it.
    const QString details =
        QStringLiteral("Name: Vocalith dictation\nCommand: '/opt/my apps/vocalith' toggle\nKey: Control_R");
    controller.configuration().shortcutOffered = true;
    controller.configuration().shortcutDetails = details;
    showFor(controller);
    ASSERT_TRUE(shown("gnomeShortcutSection"));
    EXPECT_EQ(text("gnomeShortcutDetails"), details);
    // Only one of the two buttons is visible at a time: adding is offered until the shortcut
    // exists, removing from then on.
    EXPECT_FALSE(shown("removeGnomeShortcutButton"));
    controller.calls.clear();
    pressAccessibly("addGnomeShortcutButton");
    EXPECT_FALSE(shown("addGnomeShortcutButton"));
    pressAccessibly("removeGnomeShortcutButton");
    EXPECT_EQ(controller.calls,
              (QStringList{QStringLiteral("addGnomeShortcut"), QStringLiteral("removeGnomeShortcut")}));

    FakeMenuBarController unreachable;
    unreachable.configuration().shortcutOffered = true;
    // Offered but not addable: the section stays on screen with the reason, and the add button is
    // disabled, not hidden.
    unreachable.configuration().shortcutAddable = false;
    unreachable.configuration().shortcutMessage =
        QStringLiteral("GNOME's keyboard shortcuts cannot be reached here: the GSettings schema is not installed.");
    unreachable.configuration().shortcutFailed = true;
    showFor(unreachable);
    EXPECT_EQ(text("gnomeShortcutMessage"), unreachable.configuration().shortcutMessage);
    EXPECT_FALSE(item("addGnomeShortcutButton")->isEnabled());
}

// On GNOME where the keyboard cannot be read, GNOME's own shortcut gives the key: reading the
// keyboard does not apply, so it is not shown as missing, and once the shortcut is there the
// window is ready to try. Elsewhere the same state is a card to act on.
TEST_F(ConfigurationWindowTest, AKeyboardRowThatDoesNotApplyIsNotAFailure)
{
    // The permissions and the monitor failure are the same in every case, so only the shortcut
    // settings can make the difference. On GNOME without the shortcut nothing is shown as missing,
    // yet the window is not ready.
    const struct {
        bool gnome;
        bool shortcutPresent;
        bool rowShown;
        bool ready;
    } cases[] = {
        {false, false, true, false},
        {true, false, false, false},
        {true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "GNOME " << c.gnome << ", shortcut " << c.shortcutPresent);
        FakeMenuBarController controller;
        controller.permissions().snapshot = FakeMenuBarController::snapshot("granted", "granted", "denied");
        // Off GNOME this failure keeps the window from being ready; in the last case it must not,
        // because the shortcut takes over from reading the keyboard.
        controller.permissions().monitorFailure = QStringLiteral("Input Monitoring permission is required.");
        // `gnome` reaches the window only as the offer of a shortcut, and that offer also hides
        // the section with the compositor's binding lines.
        controller.configuration().shortcutOffered = c.gnome;
        controller.configuration().shortcutPresent = c.shortcutPresent;
        showFor(controller);
        EXPECT_EQ(shown("inputMonitoringRow"), c.rowShown);
        EXPECT_EQ(shown("monitorErrorMessage"), c.rowShown);
        // The row, the error message and the buttons must agree: a button asking for a permission
        // that does not apply would contradict the hidden row.
        EXPECT_EQ(shown("permissionButtons"), c.rowShown);
        EXPECT_EQ(shown("compositorBindingSection"), !c.gnome);
        EXPECT_EQ(shown("tryItBox"), c.ready);
        EXPECT_EQ(item("doneButton")->isEnabled(), c.ready);
    }
}
