/*
 * Runs the permission service on lambdas over local flags, so the test can change what works
 * between calls and see the answers follow.
 */
#include "desktop/PermissionService.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace vocalith {
namespace {

TEST(PermissionService, MapsWhatWorksToGrantedOrDeniedAndRequestsCheckAgain)
{
    bool microphone = false;
    bool accessibility = false;
    bool keys = true;
    int enables = 0;
    // The lambdas capture by reference, so the flags are declared before the service and outlive
    // it.
    PermissionService service(PermissionService::Probes{
        [&] { return microphone; },
        [&] { return accessibility; },
        [&] { return keys; },
        [&] {
            ++enables;
            accessibility = true;
            return true;
        },
    });
    using S = PermissionState;
    EXPECT_EQ(service.snapshot(), (PermissionSnapshot{S::denied, S::denied, S::granted}));

    EXPECT_TRUE(service.requestAccessibilityAccess());
    EXPECT_TRUE(service.requestAccessibilityAccess());
    EXPECT_EQ(enables, 1);  // only turned on when it was off

    // The denied answer must not stick: the same request succeeds once the flag flips.
    EXPECT_FALSE(QCoro::waitFor(service.requestMicrophoneAccess()));
    microphone = true;
    EXPECT_TRUE(QCoro::waitFor(service.requestMicrophoneAccess()));
    // The reverse direction: keys counted as granted in the first snapshot, so a remembered answer
    // would fail here.
    keys = false;
    EXPECT_FALSE(service.requestInputMonitoringAccess());
    EXPECT_EQ(service.snapshot(), (PermissionSnapshot{S::granted, S::granted, S::denied}));
}

}  // namespace
}  // namespace vocalith
