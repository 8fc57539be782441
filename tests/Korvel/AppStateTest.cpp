/*
 * Checks that the application state, built over the journaling fakes of AppStateFixture, starts
 * its services in one fixed order and stops them in another.
 */
#include "tests/Korvel/AppStateTestSupport.h"

namespace korvel::app_state_test {

using namespace korvel::testing;

using AppStateTest = AppStateFixture;

TEST_F(AppStateTest, StartsEverythingInOrderAndStopsInOrder) {
    makeState(true);
    drain();
    EXPECT_EQ(*system->journal,
              (Journal{"make.notificationPermission", "make.settings", "make.runtime", "make.acceleration",
                       "make.foreground", "make.power", "make.dispatcher", "make.pointer", "make.trust",
                       "make.orchestrator", "pointer.start", "orchestrator.startMonitoring",
                       "orchestrator.restartPeriodicRefresh", "acceleration.read", "foreground.start", "power.start"}));
    // Clearing the journal makes the next check see only the calls that stop() makes.
    system->journal->clear();
    state->stop();
    // Stopping is not the reverse of starting: the dispatcher's actions are cancelled before the
    // orchestrator stops monitoring.
    EXPECT_EQ(*system->journal, (Journal{"pointer.stop", "foreground.stop", "power.stop", "dispatcher.cancelAll",
                                         "orchestrator.stopMonitoring"}));
}

} // namespace korvel::app_state_test
