/*
 * Checks that refreshDeviceFromMenuBarPopover defers a manual refresh to a later task instead of
 * running it inside the call. The refresh's result is still reported through the state's telemetry
 * once the orchestrator answers. Without an application state the call has no effect.
 */
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <string>
#include <vector>

namespace korvel::app_delegate_popover_test {

using namespace korvel::testing;

namespace {

class AppDelegatePopoverTest : public AppDelegateFixture {};

TEST_F(AppDelegatePopoverTest, RefreshRunsAManualRefreshOnALaterTurnAndOutlivesTheCaller) {
    makeDelegate();
    delegate->refreshDeviceFromMenuBarPopover();
    EXPECT_TRUE(orchestrator().calls().empty()) << "never inside the button's click";

    drain();
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"refresh(manual)"});

    // The popover may be gone by now; the refresh still reports through the state's telemetry.
    orchestrator().answer("refresh", DeviceRefreshResult::timedOut());
    drain();
    EXPECT_EQ(orchestrator().waitingCount(), 0u);
    EXPECT_EQ(observability->capturesOf(KorvelAnalyticsEventName::deviceRefreshCompleted).size(), 1u);
}

TEST_F(AppDelegatePopoverTest, RefreshWithoutAnApplicationStateDoesNothing) {
    makeDelegate(false);
    delegate->refreshDeviceFromMenuBarPopover();
    drain();
    EXPECT_EQ(delegate->appState(), nullptr);
}

} // namespace
} // namespace korvel::app_delegate_popover_test
