/*
 * Tests AppState's manual device refresh and device target selection against the fake
 * orchestrator. Each row spawns the coroutine, lets it issue its call, advances the clock,
 * answers, then checks the returned value, the telemetry log, the captured properties and the
 * durations in milliseconds. A refresh rereads the system's mouse acceleration into the device and
 * the profile store after every result; a target selection does not.
 */
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvel::app_state_refresh_and_selection_test {

using namespace korvel::testing;

// Builds the completion properties both tests expect: a duration in milliseconds and an outcome
// category.
KorvelAnalyticsProperties completedEvent(int64_t milliseconds, const std::string& outcome) {
    return {{KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(milliseconds)},
            {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category(outcome)}};
}

// Stores the refresh result in the caller's optional so the test can read it once the task
// finishes; that optional must outlive the task.
asio::awaitable<void> refreshInto(std::shared_ptr<AppState> state, std::optional<DeviceRefreshResult>& returned) {
    returned = co_await state->refreshDevice();
}

class AppStateRefreshAndSelectionTest : public AppStateFixture {
protected:
    AppStateRefreshAndSelectionTest() { freshState(); }

    void freshState() {
        // A new recording client per row keeps one row's log and captures out of the next.
        observability = std::make_shared<RecordingObservabilityClient>();
        // Reset so each row can expect exactly one read after its refresh.
        system->acceleration->reads = 0;
        makeState();
        connectDevice();
    }

    FakeMouseAccelerationService& acceleration() { return *system->acceleration; }
};

TEST_F(AppStateRefreshAndSelectionTest, ARefreshReportsEveryResultBetweenTwoBreadcrumbs) {
    const struct {
        const char* name;
        DeviceRefreshResult result;
        Duration elapsed;
        const char* spanOutcome;
        const char* outcome;
        int64_t reportedMilliseconds;
    } cases[] = {
        {"refreshed", DeviceRefreshResult::refreshed(), 1999900us, "succeeded", "succeeded", 1999},
        {"timed out", DeviceRefreshResult::timedOut(), 30s, "timed_out", "timed_out", 30000},
        {"cancelled at once", DeviceRefreshResult::cancelled(), 0s, "cancelled", "cancelled", 0},
        // "degraded" is no span outcome.
        {"degraded", DeviceRefreshResult::degraded("Battery could not be read."), 420ms, "failed", "degraded", 420},
        {"past the sanitizer's cap", DeviceRefreshResult::refreshed(), 200s, "succeeded", "succeeded", 120000},
    };
    // 1,999,900 µs is reported as 1999 ms, truncated; 200 s is capped at 120000 ms; a degraded
    // result finishes the span as failed but is captured as degraded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshState();
        std::optional<DeviceRefreshResult> returned;
        auto task = spawn(refreshInto(state, returned));
        drain();
        EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"refresh(manual)"});
        EXPECT_EQ(acceleration().reads, 0);
        advance(c.elapsed);
        // Set before the answer, so the reread that follows the result picks up 1.25.
        acceleration().state = {true, 1.25};
        orchestrator().answer<DeviceRefreshResult>("refresh", c.result);
        drain();

        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(returned, c.result);
        EXPECT_EQ(observability->log,
                  (std::vector<std::string>{
                      "breadcrumb device_refresh_started refresh", "capture device_refresh_started",
                      "span.start device.refresh", std::string("span.finish device.refresh ") + c.spanOutcome,
                      "breadcrumb device_refresh_completed refresh", "capture device_refresh_completed"}));
        ASSERT_EQ(observability->captures.size(), 2u);
        // The started event carries no properties.
        EXPECT_EQ(observability->captures[0].properties, KorvelAnalyticsProperties{});
        EXPECT_EQ(observability->captures[1].properties, completedEvent(c.reportedMilliseconds, c.outcome));
        EXPECT_EQ(observability->unsanitizedCaptures, 0);
        // The system's acceleration is read again after every result.
        EXPECT_EQ(acceleration().reads, 1);
        EXPECT_EQ(device().currentAcceleration(), 1.25);
        EXPECT_EQ(profiles().acceleration(), 1.25);
    }
}

TEST_F(AppStateRefreshAndSelectionTest, ATargetSwitchIsReportedForEveryOutcomeWithoutASpan) {
    for (const auto outcome : {DeviceTargetSelectionOutcome::succeeded, DeviceTargetSelectionOutcome::failed,
                               DeviceTargetSelectionOutcome::cancelled}) {
        // The outcome's raw value is also the expected outcome category.
        const std::string text(rawValue(outcome));
        SCOPED_TRACE(text);
        freshState();
        auto task = spawn(state->selectDeviceTarget("receiver:1/slot:2"));
        drain();
        EXPECT_TRUE(observability->log.empty());
        // 1500.9 ms is reported as 1500.
        advance(1500ms + 900us);
        orchestrator().answer<DeviceTargetSelectionOutcome>("selectTarget", outcome);
        drain();

        ASSERT_TRUE(task.isFinished());
        EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"selectTarget(receiver:1/slot:2)"});
        EXPECT_EQ(observability->log, (std::vector<std::string>{"breadcrumb receiver_target_switched target",
                                                                "capture receiver_target_switch_completed"}));
        ASSERT_EQ(observability->captures.size(), 1u);
        EXPECT_EQ(observability->captures[0].properties, completedEvent(1500, text));
        EXPECT_EQ(observability->unsanitizedCaptures, 0);
        // Unlike a refresh, a selection opens no span and does not reread acceleration.
        EXPECT_EQ(acceleration().reads, 0);
    }
}

} // namespace korvel::app_state_refresh_and_selection_test
