/*
 * Checks how the application state reacts to a wake from the fake power observer. Each wake logs a
 * start breadcrumb, puts one call to the scripted orchestrator's handleSystemWake on hold, and
 * logs a completion breadcrumb once that call is answered. The tests drive the executor with
 * drain() and answer held calls by name. The last two tests hold a weak pointer to show that a
 * queued wake does not keep the state alive, while a running recovery does.
 */
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <string>
#include <vector>

namespace korvel::app_state_wake_test {

using namespace korvel::testing;

using Lines = std::vector<std::string>;

class AppStateWakeTest : public AppStateFixture {
protected:
    // The state is made without starting it, and wakes are still handled, as every test here
    // shows.
    AppStateWakeTest() { makeState(); }

    static constexpr const char* started = "breadcrumb device_wake_recovery_started wake";
    static constexpr const char* completed = "breadcrumb device_wake_recovery_completed wake";
};

TEST_F(AppStateWakeTest, RunsTheWakeRecoveryBetweenTwoBreadcrumbs) {
    system->power->wake();
    drain();
    EXPECT_EQ(observability->log, (Lines{started}));
    ASSERT_EQ(orchestrator().waitingCount("handleSystemWake"), 1u);

    orchestrator().answer("handleSystemWake");
    drain();
    EXPECT_EQ(observability->log, (Lines{started, completed}));
}

// Two wakes before one drain give two separate recoveries, not one merged recovery: two start
// lines, two held calls, then two completions.
TEST_F(AppStateWakeTest, EveryWakeMakesATaskOfItsOwn) {
    system->power->wake();
    system->power->wake();
    drain();
    EXPECT_EQ(observability->log, (Lines{started, started}));
    EXPECT_EQ(orchestrator().waitingCount("handleSystemWake"), 2u);

    orchestrator().answer("handleSystemWake");
    orchestrator().answer("handleSystemWake");
    drain();
    EXPECT_EQ(observability->log, (Lines{started, started, completed, completed}));
}

TEST_F(AppStateWakeTest, AWakeAfterTheStateIsGoneStartsNoRecovery) {
    // Released before the handler runs, and between the handler and its task.
    const std::weak_ptr<AppState> weak = state;
    system->power->wake();
    state.reset();
    // The pointer has expired right after the first wake was queued, so the queued handler holds
    // no strong reference to the state.
    EXPECT_TRUE(weak.expired());
    system->power->wake();
    drain();
    EXPECT_TRUE(observability->log.empty());
    EXPECT_EQ(orchestrator().callCount("handleSystemWake"), 0u);
}

TEST_F(AppStateWakeTest, TheTaskKeepsTheStateUntilTheRecoveryEnds) {
    const std::weak_ptr<AppState> weak = state;
    system->power->wake();
    drain();
    state.reset();
    // The recovery task started by the drain still owns the state after the fixture lets go of it.
    EXPECT_FALSE(weak.expired());

    orchestrator().answer("handleSystemWake");
    drain();
    EXPECT_EQ(observability->log, (Lines{started, completed}));
    // Once the held call is answered and the completion is logged, the task ends and drops the
    // last owner.
    EXPECT_TRUE(weak.expired());
}

} // namespace korvel::app_state_wake_test
