#include "MenuBarControllerFixture.h"

using namespace vocalith;
using namespace vocalith::test;

namespace {

using PermissionControllerTest = MenuBarControllerFixture;

// ---- Permission flows ----

TEST_F(PermissionControllerTest, InitialMicrophonePromptIsAttemptedOnce)
{
    permissions->current.microphone = PermissionState::notDetermined;
    auto controller = makeController();
    QCoro::waitFor(controller->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
    EXPECT_EQ(permissions->microphoneRequests, 1);
    EXPECT_TRUE(defaults->value(QStringLiteral("Vocalith.DidAttemptInitialMicrophonePrompt")).toBool());
    EXPECT_FALSE(controller->permissions().isPreparingInitialMicrophonePrompt());

    // Never answered: later openings do not ask again.
    QCoro::waitFor(controller->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
    auto another = makeController();
    QCoro::waitFor(another->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
    EXPECT_EQ(permissions->microphoneRequests, 1);
}

TEST_F(PermissionControllerTest, InitialMicrophonePromptOnlyRefreshesWhenDecided)
{
    for (PermissionState state : {PermissionState::granted, PermissionState::denied}) {
        permissions->current.microphone = state;
        auto controller = makeController();
        const int before = permissions->snapshots;
        QCoro::waitFor(controller->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
        EXPECT_EQ(permissions->microphoneRequests, 0);
        EXPECT_GT(permissions->snapshots, before);
        EXPECT_FALSE(defaults->contains(QStringLiteral("Vocalith.DidAttemptInitialMicrophonePrompt")));
    }
}

TEST_F(PermissionControllerTest, TestPermissionsAsksForAllThreeAndRefreshes)
{
    permissions->current = {PermissionState::denied, PermissionState::denied, PermissionState::denied};
    permissions->afterMicrophoneRequest =
        PermissionSnapshot{PermissionState::granted, PermissionState::granted, PermissionState::granted};
    auto controller = makeController();
    controller->permissions().testPermissions();
    ASSERT_TRUE(waitUntil([&] { return controller->permissions().hasRequiredPermissions(); }));
    EXPECT_EQ(permissions->microphoneRequests, 1);
    EXPECT_EQ(permissions->accessibilityRequests, 1);
    EXPECT_EQ(permissions->inputMonitoringRequests, 1);
}

TEST_F(PermissionControllerTest, SettingsPanesAreOpenedByName)
{
    auto controller = makeController();
    for (const char* pane : {"microphone", "accessibility", "inputMonitoring", "../../etc", ""}) {
        controller->permissions().openSystemSettings(QLatin1String(pane));
    }
    EXPECT_EQ(openedPanes, (QStringList{"microphone", "accessibility", "inputMonitoring"}));
}

}  // namespace
