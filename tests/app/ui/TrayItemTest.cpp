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

void closeMenu(TrayItem& tray)
{
    tray.menu()->hide();
    waitUntil([&] { return !tray.menu()->isVisible(); });
}

QAction* action(TrayItem& tray, const char* name)
{
    return tray.menu()->findChild<QAction*>(QString::fromLatin1(name));
}

// The visible entries, separators as "-".
QStringList entries(TrayItem& tray)
{
    QStringList result;
    for (QAction* a : tray.menu()->actions()) {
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
    EXPECT_EQ(tray.iconName(), QStringLiteral("waveform"));
    EXPECT_FALSE(tray.trayIcon()->icon().isNull());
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
        EXPECT_TRUE(SymbolImages::exists(tray.iconName())) << qPrintable(name);
    }
}

TEST(TrayItem, MenuIsRebuiltFromTheControllerEachTimeItOpens)
{
    FakeMenuBarController controller;
    controller.account().keyConfigured = true;
    controller.permissions().snapshot = FakeMenuBarController::snapshot("granted", "denied", "granted");
    TrayItem tray(controller);

    openMenu(tray);
    EXPECT_EQ(controller.calls.value(0), QStringLiteral("refreshPermissions"));
    EXPECT_EQ(entries(tray),
              (QStringList{QStringLiteral("Status: Not enough permissions"), QStringLiteral("-"),
                           QStringLiteral("-Provider"), QStringLiteral("OpenAI"), QStringLiteral("Deepgram"),
                           QStringLiteral("-"), QStringLiteral("Configure"), QStringLiteral("Quit")}));
    EXPECT_FALSE(action(tray, "status")->isEnabled());
    closeMenu(tray);

    // Granted in the meantime: the refresh on opening shows it without anything else.
    controller.permissions().nextSnapshot = FakeMenuBarController::snapshot("granted", "granted", "granted");
    openMenu(tray);
    EXPECT_EQ(action(tray, "status")->text(), QStringLiteral("Status: Ready"));
    closeMenu(tray);

    controller.account().keyConfigured = false;
    openMenu(tray);
    EXPECT_EQ(action(tray, "status")->text(), QStringLiteral("Status: Sign-in required"));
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

    controller.calls.clear();
    action(tray, "provider-openai")->trigger();
    EXPECT_TRUE(controller.calls.isEmpty()) << "choosing the marked provider changes nothing";
    action(tray, "provider-deepgram")->trigger();
    EXPECT_EQ(controller.calls, QStringList{QStringLiteral("select:deepgram")});
    EXPECT_TRUE(action(tray, "provider-deepgram")->isChecked());
    EXPECT_FALSE(action(tray, "provider-openai")->isChecked());
    closeMenu(tray);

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
