/*
 * Checks a newly made delegate: start-up instant from the injected clock, the fixture's
 * application state attached, no notification shown and no readiness time-out pending.
 */
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

namespace korvel::app_delegate_test {

using namespace korvel::testing;

using AppDelegateTest = AppDelegateFixture;

TEST_F(AppDelegateTest, TakesTheStartUpInstantAndHoldsTheApplicationState) {
    // Advancing first shows the instant is read when makeDelegate runs.
    advance(std::chrono::seconds(2));
    makeDelegate();
    EXPECT_EQ(delegate->startupStartedAt(), clock.now());
    EXPECT_EQ(delegate->appState(), state);
    EXPECT_FALSE(delegate->hasShownLowBatteryNotification());
    EXPECT_FALSE(delegate->deviceReadinessTimeoutTask());
}

} // namespace korvel::app_delegate_test
