/*
 * Drives the tray item and its real menu against a fake controller that holds the state to display
 * and records the commands it receives as strings in calls. State flows one way: a test changes
 * the fake, then either publishes it to update the icon or opens the menu, which is rebuilt from
 * the controller on opening. Commands flow back when a test triggers an action and compares calls.
 * Opening the menu records a call itself, so tests that compare the full list clear it after
 * openMenu.
 */
#include "app/ui/TrayItem.h"
#include "FakeMenuBarController.h"
#include "UiTestSupport.h"
#include "app/ui/SymbolImages.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

using namespace vocalith;
using vocalith::test::FakeMenuBarController;
using vocalith::test::waitUntil;

namespace {

// Opens the menu the way the tray does and waits until it is up.
void openMenu(TrayItem& tray)
{
    tray.menu()->popup(QPoint(50, 50));
    ASSERT_TRUE(waitUntil([&] { return tray.menu()->isVisible(); }));
}

// Waits for the menu to be gone, so that the next openMenu is a real reopening and triggers a
// rebuild.
void closeMenu(TrayItem& tray)
{
    tray.menu()->hide();
    waitUntil([&] { return !tray.menu()->isVisible(); });
}

// Finds an entry by object name, whatever its translated text or position. Look it up again after
// each opening, because a rebuild may have replaced the action an earlier pointer refers to.
QAction* action(TrayItem& tray, const char* name)
{
    return tray.menu()->findChild<QAction*>(QString::fromLatin1(name));
}

// The visible entries, separators as "-".
QStringList entries(TrayItem& tray)
{
    QStringList result;
    for (QAction* a : tray.menu()->actions()) {
        // A separator with text is a section heading, so the provider heading comes out as
        // "-Provider" and a plain line as "-".
        result << (a->isSeparator() ? (a->text().isEmpty() ? QStringLiteral("-") : QStringLiteral("-") + a->text())
                                    : a->text());
    }
    return result;
}

}  // namespace

TEST(TrayItem, IconFollowsTheDictationState)
{
    FakeMenuBarController controller;
    TrayItem tray(controller);
    // The icon is set at construction, before anything is published.
    EXPECT_EQ(tray.iconName(), QStringLiteral("waveform"));
    EXPECT_FALSE(tray.trayIcon()->icon().isNull());
    // Ends with idle, so the icon also has to return from the error state.
    const DictationState states[] = {
        DictationState::recording(QDateTime::currentDateTimeUtc(), RecordingSessionMode::dictation),
        DictationState::transcribing(),
        DictationState::editing(),
        DictationState::inserting(),
        DictationState::error(QStringLiteral("x")),
        DictationState::idle(),
    };
    for (const DictationState& state : states) {
        controller.dictation().state = state;
        controller.publish();
        const QString name = controller.dictation().dictationStateName();
        EXPECT_EQ(tray.iconName(), controller.dictation().menuIconName()) << qPrintable(name);
        // Checked as well because a matching name alone would not show that there is a picture for
        // it.
        EXPECT_TRUE(SymbolImages::exists(tray.iconName())) << qPrintable(name);
    }
}

TEST(TrayItem, MenuIsRebuiltFromTheControllerEachTimeItOpens)
{
    FakeMenuBarController controller;
    // With the key configured, the one denied permission is the remaining reason for the status
    // not to be ready.
    controller.account().keyConfigured = true;
    controller.permissions().snapshot = FakeMenuBarController::snapshot("granted", "denied", "granted");
    TrayItem tray(controller);

    openMenu(tray);
    // The refresh has to be the first call, so that the entries are built from current
    // permissions.
    EXPECT_EQ(controller.calls.value(0), QStringLiteral("refreshPermissions"));
    EXPECT_EQ(entries(tray), (QStringList{QStringLiteral("Status: Not enough permissions"), QStringLiteral("-"),
                                          QStringLiteral("-Provider"), QStringLiteral("OpenAI"),
                                          QStringLiteral("Deepgram"), QStringLiteral("-"), QStringLiteral("Recent"),
                                          QStringLiteral("Type Last Again"), QStringLiteral("Retry Last Recording"),
                                          QStringLiteral("-"), QStringLiteral("Configure"), QStringLiteral("Quit")}));
    EXPECT_FALSE(action(tray, "status")->isEnabled());
    closeMenu(tray);

    // Granted in the meantime: the refresh on opening shows it without anything else.
    controller.permissions().nextSnapshot = FakeMenuBarController::snapshot("granted", "granted", "granted");
    openMenu(tray);
    EXPECT_EQ(action(tray, "status")->text(), QStringLiteral("Status: Ready"));
    closeMenu(tray);

    // The permissions are still granted from the step before, so the missing key alone changes the
    // status.
    controller.account().keyConfigured = false;
    openMenu(tray);
    EXPECT_EQ(action(tray, "status")->text(), QStringLiteral("Status: Sign-in required"));
    // This is the third opening; without cleaning up there would be one group per rebuild.
    EXPECT_EQ(tray.menu()->findChildren<QActionGroup*>().size(), 1) << "old provider groups are dropped";
    closeMenu(tray);
}

TEST(TrayItem, ProviderChoiceAndCommandsCallTheController)
{
    FakeMenuBarController controller;
    TrayItem tray(controller);
    openMenu(tray);
    EXPECT_TRUE(action(tray, "provider-openai")->isChecked());
    EXPECT_FALSE(action(tray, "provider-deepgram")->isChecked());

    // Drops the refresh recorded by opening the menu, so the lists below hold just the triggered
    // commands.
    controller.calls.clear();
    // Qt emits triggered even for the already checked action of an exclusive group, so the empty
    // list shows that the choice is filtered before it reaches the controller.
    action(tray, "provider-openai")->trigger();
    EXPECT_TRUE(controller.calls.isEmpty()) << "choosing the marked provider changes nothing";
    action(tray, "provider-deepgram")->trigger();
    EXPECT_EQ(controller.calls, QStringList{QStringLiteral("select:deepgram")});
    EXPECT_TRUE(action(tray, "provider-deepgram")->isChecked());
    EXPECT_FALSE(action(tray, "provider-openai")->isChecked());
    closeMenu(tray);

    // Within one opening the mark could come from the action group alone; after the rebuild it has
    // to come from the controller's provider.
    openMenu(tray);
    EXPECT_TRUE(action(tray, "provider-deepgram")->isChecked()) << "the mark follows the controller";
    controller.calls.clear();
    action(tray, "provider-openai")->trigger();
    action(tray, "configure")->trigger();
    action(tray, "quit")->trigger();
    EXPECT_EQ(controller.calls, (QStringList{QStringLiteral("select:openai"), QStringLiteral("showConfiguration"),
                                             QStringLiteral("quitApp")}));
    closeMenu(tray);
}

// The history in the tray: the last transcripts, one line each, a click copies the whole text;
// typing the last again and retrying a kept recording only when there is something to do.
TEST(TrayItem, RecentTranscriptsCopyAndTheLastCanBeTypedOrRetried)
{
    FakeMenuBarController controller;
    TrayItem tray(controller);
    // With no transcripts and nothing to retry, the three entries stay in the menu but are
    // disabled.
    openMenu(tray);
    EXPECT_FALSE(action(tray, "recent")->isEnabled());
    EXPECT_FALSE(action(tray, "typeLastAgain")->isEnabled());
    EXPECT_FALSE(action(tray, "retryLastRecording")->isEnabled());
    closeMenu(tray);

    // Long enough to be shortened and with a line break inside, so label and copied text have to
    // differ.
    const QString longText = QStringLiteral("Please send the quarterly report to Zoë before Friday, and copy the whole "
                                            "team\non the thread");
    controller.recent = {QStringLiteral("fish & chips"), longText};
    controller.retryable = true;
    openMenu(tray);
    QMenu* recent = action(tray, "recent")->menu();
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(recent->actions().size(), 2);
    // A single ampersand in a menu text marks a shortcut letter and is not drawn, so it has to be
    // doubled.
    EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("fish && chips"));
    // The label keeps the first 59 characters and adds the ellipsis, 60 in all.
    EXPECT_EQ(recent->actions()[1]->text(),
              QStringLiteral("Please send the quarterly report to Zoë before Friday, and …"));
    recent->actions()[1]->trigger();
    // The command must carry the full text with its line break, not the shortened label.
    EXPECT_EQ(controller.calls.last(), QStringLiteral("copy:") + longText);
    action(tray, "typeLastAgain")->trigger();
    EXPECT_EQ(controller.calls.last(), QStringLiteral("typeLastTranscript"));
    action(tray, "retryLastRecording")->trigger();
    EXPECT_EQ(controller.calls.last(), QStringLiteral("retryLastRecording"));
    closeMenu(tray);
}
