/*
 * These tests drive a controller's permission handling against the fixture's `permissions` object,
 * which supplies the answers and counts the requests, probes and snapshots. Each test that depends
 * on an answer puts it in `permissions->current`, calls the controller and then compares the
 * counters or the reported snapshot. The counters and `defaults` belong to the fixture, so they
 * carry over when one test builds several controllers. Calls that return an awaitable are run to
 * their end with `QCoro::waitFor`, while the others are followed with `waitUntil`.
 */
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
    // A new controller has none of the first one's memory but shares its `defaults`, so only the
    // stored flag can hold the prompt back here.
    auto another = makeController();
    QCoro::waitFor(another->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
    EXPECT_EQ(permissions->microphoneRequests, 1);
}

TEST_F(PermissionControllerTest, InitialMicrophonePromptOnlyRefreshesWhenDecided)
{
    for (PermissionState state : {PermissionState::granted, PermissionState::denied}) {
        permissions->current.microphone = state;
        auto controller = makeController();
        // Taken after construction, so that snapshots made while the controller was being built do
        // not count as the refresh.
        const int before = permissions->snapshots;
        QCoro::waitFor(controller->permissions().prepareMicrophonePermissionOnSetupOpenIfNeeded());
        // The counter is not reset between the two passes, so zero must hold for both states
        // together.
        EXPECT_EQ(permissions->microphoneRequests, 0);
        EXPECT_GT(permissions->snapshots, before);
        EXPECT_FALSE(defaults->contains(QStringLiteral("Vocalith.DidAttemptInitialMicrophonePrompt")));
    }
}

TEST_F(PermissionControllerTest, TestPermissionsAsksForAllThreeAndRefreshes)
{
    // All three start denied, so the wait below can end only after the controller has read new
    // answers.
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

// The tray and the window ask for the permissions on every opening: the GUI thread never waits
// for the probes, calls made while a round runs fold into one more round, and the answer comes
// as a change of the snapshot.
TEST_F(PermissionControllerTest, RefreshNeverWaitsForTheProbes)
{
    auto controller = makeController();
    PermissionController& permissionsController = controller->permissions();
    int changes = 0;
    QObject::connect(&permissionsController, &PermissionControlling::permissionSnapshotChanged, [&] { ++changes; });
    permissions->holdProbes = true;
    const int started = permissions->probesStarted;
    permissions->current.microphone = PermissionState::denied;  // read only once the probe is let go
    for (int i = 0; i < 5; ++i) {
        permissionsController.refreshPermissions();  // returns while the probe is held
    }
    ASSERT_TRUE(waitUntil([&] { return permissions->probesStarted == started + 1; }));
    EXPECT_EQ(permissionsController.currentPermissionSnapshot().microphone, PermissionState::granted)
        << "the last answer stands meanwhile";
    permissions->holdProbes = false;
    // Both rounds read the microphone after it became denied, so a count of two needs one signal
    // for each finished round, even where the snapshot stays the same. Waiting for the second also
    // ensures that the probe count below is final.
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    EXPECT_EQ(permissionsController.currentPermissionSnapshot().microphone, PermissionState::denied);
    EXPECT_EQ(permissions->probesStarted, started + 2) << "five calls during one round make one more round";
}

TEST_F(PermissionControllerTest, SettingsPanesAreOpenedByName)
{
    auto controller = makeController();
    // Five names go in and three come out, in order: an unknown name and an empty one must open
    // nothing.
    for (const char* pane : {"microphone", "accessibility", "inputMonitoring", "../../etc", ""}) {
        controller->permissions().openSystemSettings(QLatin1String(pane));
    }
    EXPECT_EQ(openedPanes, (QStringList{"microphone", "accessibility", "inputMonitoring"}));
}

}  // namespace
