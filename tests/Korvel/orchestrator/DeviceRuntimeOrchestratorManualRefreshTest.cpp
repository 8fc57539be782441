/*
 * Tests the orchestrator's refresh entry point against a scripted runtime in which every step of a
 * refresh answers at once, except requestManualRediscovery, which each test releases by hand.
 * startRefresh spawns refresh(manual) and stores its result in a shared optional that stays empty
 * until that refresh returns. startCase fails whatever the old runtime still holds, then puts in a
 * fresh runtime, model and orchestrator for each table row. The tests cover one refresh shared by
 * concurrent callers, the feedback state and its 800 ms reset, cancellation on time-out and on
 * stop, the result texts, the order and logging of the steps, re-selecting the receiver slot shown
 * before, and refusal during a wake recovery.
 */
#include "tests/Korvel/orchestrator/DeviceRuntimeOrchestratorTestSupport.h"

#include "platform/log/CapturingLogSink.h"

#include <map>

namespace korvel::testing {
namespace {

using Field = DeviceRuntimeOrchestrator::Field;
using ManualRefreshFeedback = DeviceRefreshFeedbackState;
using ManualRefreshResult = DeviceRefreshResult;

// The ids that the rediscovery and cancel calls of the first and the second refresh on one
// orchestrator carry, as they appear in the call log.
const std::string manualRefreshFirstID = "00000000-0000-0000-0000-000000000001";
const std::string manualRefreshSecondID = "00000000-0000-0000-0000-000000000002";

class DeviceRuntimeOrchestratorManualRefreshTest : public DeviceRuntimeOrchestratorFixture {
protected:
    // The answers are in place before any test body runs, so each test starts with only the
    // rediscovery left to release.
    DeviceRuntimeOrchestratorManualRefreshTest() { answerAllButTheRediscovery(); }

    // Every runtime call of a refresh and of its capability follow-up answers at once, except the
    // rediscovery, which waits for the test.
    void answerAllButTheRediscovery(const DeviceSnapshotResult& telemetry = snapshot(800, 1000),
                                    bool cancellationWaits = false) {
        runtime->answerAlways("refreshTelemetryNow");
        runtime->answerAlways("telemetrySnapshot", telemetry);
        runtime->answerAlways("deviceInventorySnapshot", list(std::nullopt));
        if (!cancellationWaits) runtime->answerAlways("cancelManualRediscovery");
        runtime->answerAlways("stopMonitoring");
        runtime->answerAlways("selectTarget");
        runtime->answerAlways("waitForCapabilityHydration");
        runtime->answerAlways("dpiState", DPIResult{});
        runtime->answerAlways("pollingRateState", PollingRateResult{});
        runtime->answerAlways("wheelState", WheelModeResult{});
        runtime->answerAlways("buttonMappingsSnapshot", std::vector<ButtonInfo>{});
        runtime->answerAlways("runtimeProfiles", std::vector<ProfileInfo>{});
    }

    // A fresh runtime, model and orchestrator for the next case of a table.
    void startCase(const DeviceSnapshotResult& telemetry, bool cancellationWaits = false) {
        // Failing the calls the old runtime still holds ends the previous row's suspended work
        // before the runtime is replaced, and the drain lets that work unwind.
        runtime->failEveryWaitingCall();
        drain();
        runtime = std::make_shared<ScriptedDeviceRuntime>();
        device = std::make_shared<DeviceModel>();
        makeOrchestrator();
        answerAllButTheRediscovery(telemetry, cancellationWaits);
    }

    // Returns after one drain; the optional is filled only when refresh returns, so an empty
    // optional means that refresh is still running.
    std::shared_ptr<std::optional<ManualRefreshResult>> startRefresh(bool manual) {
        auto result = std::make_shared<std::optional<ManualRefreshResult>>();
        spawn(keepRefreshResult(orchestrator->refresh(manual), result));
        drain();
        return result;
    }

    // Takes both the awaitable and the shared slot, so the result is stored through the slot
    // whatever happens to the test's own handle.
    static asio::awaitable<void> keepRefreshResult(asio::awaitable<ManualRefreshResult> refresh,
                                                   std::shared_ptr<std::optional<ManualRefreshResult>> result) {
        auto value = co_await std::move(refresh);
        *result = std::move(value);
        co_return;
    }

    // Publishes `graph` as the orchestrator's device graph, as an accepted device list does.
    void showGraph(const DeviceGraphResult& graph) {
        runtime->answerAlways("deviceInventorySnapshot", DeviceListResult{{}, graph});
        spawn(orchestrator->refreshDeviceList());
        drain();
        ASSERT_EQ(orchestrator->deviceGraph(), graph);
    }

    // A slot target with parent `parent` and index `index`; a null parent gives a direct device
    // that still carries an index, as one row of the slot table needs.
    static DeviceGraphNode slotNode(std::string id, std::optional<std::string> parent, int64_t index, bool connected) {
        return DeviceGraphNode{std::move(id), "target",          "Mouse", 0x4082, "unifyingReceiver",
                               connected,     std::move(parent), index,   {}};
    }

    static DeviceGraphNode receiverNode() {
        return DeviceGraphNode{"receiver", "receiver", "Receiver", 0xC52B, "usb", true, std::nullopt, std::nullopt, {}};
    }

    // How often each field told its observers since the test began.
    std::map<Field, int> notifications;
    // Kept as a member so the observer stays registered for the whole test and counts every field
    // change from the start.
    ChangeNotifier<Field>::Subscription subscription =
        orchestrator->observe([this](Field field) { ++notifications[field]; });
};

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, ConcurrentCallsShareOneRefreshAndTheNewestDrivesTheFeedback) {
    const auto first = startRefresh(true);
    EXPECT_TRUE(orchestrator->isRefreshing());
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshing);
    // A non-manual and a second manual call made while the first refresh runs both join it: the
    // log holds a single rediscovery, with the first id.
    const auto joining = startRefresh(false);
    const auto second = startRefresh(true);
    ASSERT_EQ(runtime->calls(), (std::vector<std::string>{"requestManualRediscovery(" + manualRefreshFirstID + ")"}));

    // One answer ends the shared refresh, and all three callers get the same refreshed result.
    runtime->answer("requestManualRediscovery");
    drain();
    ASSERT_EQ(*first, ManualRefreshResult::refreshed());
    EXPECT_EQ(*second, ManualRefreshResult::refreshed());
    EXPECT_EQ(*joining, ManualRefreshResult::refreshed());
    EXPECT_EQ(runtime->callCount("requestManualRediscovery"), 1u);
    EXPECT_FALSE(orchestrator->isRefreshing());
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshed);
    EXPECT_EQ(orchestrator->manualRefreshTask(), std::nullopt);
    // Only the second call started a feedback reset.
    EXPECT_EQ(notifications[Field::refreshFeedbackResetTask], 1);

    // The refreshed feedback is held for 800 ms: still shown at 799 ms, idle at 800 ms, and the
    // reset task is then cleared.
    advance(799ms);
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshed);
    advance(1ms);
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::idle);
    EXPECT_EQ(orchestrator->refreshFeedbackResetTask(), std::nullopt);
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, CancellingACallerDoesNotCancelTheSharedRefresh) {
    auto result = std::make_shared<std::optional<ManualRefreshResult>>();
    const auto caller = spawn(keepRefreshResult(orchestrator->refresh(true), result));
    drain();
    // Cancelling the caller's spawned coroutine does not reach the shared refresh: no cancel goes
    // to the runtime, and the refreshed result still lands in the caller's slot.
    caller.cancel();
    drain();
    runtime->answer("requestManualRediscovery");
    drain();

    EXPECT_EQ(*result, ManualRefreshResult::refreshed());
    EXPECT_EQ(runtime->callCount("cancelManualRediscovery"), 0u);
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshed);
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, ANewManualRefreshKeepsTheOldResetFromClearingItsFeedback) {
    const auto first = startRefresh(true);
    runtime->answer("requestManualRediscovery");
    drain();
    ASSERT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshed);

    // The second refresh starts halfway through the first one's 800 ms hold; at 1000 ms, past the
    // end of that hold, the feedback still shows refreshing, so the first reset did not clear it.
    advance(500ms);
    const auto second = startRefresh(true);
    advance(500ms);
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshing);
    EXPECT_TRUE(orchestrator->isRefreshing());

    runtime->answer("requestManualRediscovery");
    drain();
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshed);
    // The second result gets a full 800 ms hold of its own, measured from its own end.
    advance(800ms);
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::idle);
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, ARefreshThatOverrunsTheTimeOutCancelsItsRediscovery) {
    const auto result = startRefresh(true);
    // The time-out is 30 s: at 29 999 ms the result is still pending, and at 30 000 ms it is
    // timedOut and the rediscovery is cancelled with the same id.
    advance(29999ms);
    EXPECT_EQ(*result, std::nullopt);
    advance(1ms);

    EXPECT_EQ(*result, ManualRefreshResult::timedOut());
    EXPECT_EQ(runtime->calls(), (std::vector<std::string>{"requestManualRediscovery(" + manualRefreshFirstID + ")",
                                                          "cancelManualRediscovery(" + manualRefreshFirstID + ")"}));
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::timedOut);
    EXPECT_FALSE(orchestrator->isRefreshing());

    // The worker was cancelled: a late end of the rediscovery goes no further.
    runtime->answer("requestManualRediscovery");
    drain();
    // The late answer brings no list read and leaves no capability refresh behind.
    EXPECT_EQ(runtime->callCount("deviceInventorySnapshot"), 0u);
    EXPECT_EQ(orchestrator->capabilityRefreshTask(), std::nullopt);
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, StopDuringARefreshCancelsItAndKeepsWhatStopShows) {
    const auto result = startRefresh(true);
    // Stop cancels the running refresh: its caller gets cancelled, the runtime gets a cancel
    // carrying the same id, and the feedback goes back to idle with no reset pending.
    orchestrator->stopMonitoring();
    drain();

    EXPECT_EQ(*result, ManualRefreshResult::cancelled());
    EXPECT_EQ(runtime->callCount("cancelManualRediscovery(" + manualRefreshFirstID + ")"), 1u);
    EXPECT_FALSE(orchestrator->isRefreshing());
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::idle);
    EXPECT_EQ(orchestrator->refreshFeedbackResetTask(), std::nullopt);

    // A late answer to the rediscovery leads nowhere, and a second later the feedback is still
    // idle because no reset was ever scheduled.
    runtime->answer("requestManualRediscovery");
    drain();
    EXPECT_EQ(runtime->callCount("deviceInventorySnapshot"), 0u);
    advance(1s);
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::idle);
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, TheCreatorOfAStoppedRefreshLeavesTheNewerOneInPlace) {
    // Because the cancellation waits, the stopped refresh stays alive inside
    // cancelManualRediscovery even after stop has cleared manualRefreshTask.
    startCase(snapshot(800, 1000), /*cancellationWaits=*/true);
    const auto stopped = startRefresh(true);
    orchestrator->stopMonitoring();
    drain();
    ASSERT_EQ(runtime->waitingCount("cancelManualRediscovery"), 1u);
    ASSERT_EQ(orchestrator->manualRefreshTask(), std::nullopt);

    // A new refresh starts while the stopped one still waits for its rediscovery to be cancelled.
    const auto newer = startRefresh(true);
    ASSERT_EQ(runtime->callCount("requestManualRediscovery(" + manualRefreshSecondID + ")"), 1u);
    const auto newerTask = orchestrator->manualRefreshTask();
    ASSERT_TRUE(newerTask.has_value());
    // When the stopped refresh finally ends, it must not clear what the newer one recorded: the
    // newer task is still stored and the feedback still shows refreshing.
    runtime->answer("cancelManualRediscovery");
    drain();
    EXPECT_EQ(*stopped, ManualRefreshResult::cancelled());
    EXPECT_EQ(orchestrator->manualRefreshTask(), newerTask);
    EXPECT_TRUE(orchestrator->isRefreshing());
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshing);

    // So the next call joins the newer refresh instead of starting a second rediscovery.
    const auto joining = startRefresh(true);
    EXPECT_EQ(runtime->callCount("requestManualRediscovery"), 2u);
    // This releases the newer refresh's rediscovery, as the two results below confirm; the joining
    // call gets the same result.
    runtime->answerAt("requestManualRediscovery", 1);
    drain();
    EXPECT_EQ(*newer, ManualRefreshResult::refreshed());
    EXPECT_EQ(*joining, ManualRefreshResult::refreshed());
    EXPECT_EQ(orchestrator->manualRefreshTask(), std::nullopt);
    EXPECT_EQ(orchestrator->refreshFeedback(), ManualRefreshFeedback::refreshed);
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, ResultFollowsTheErrorTextConnectionAndTelemetryQuality) {
    const auto telemetry = [](bool connected, std::string quality, std::optional<std::string> error) {
        auto result = snapshot(800, 1000, std::move(error));
        result.isConnected = connected;
        result.telemetryQuality = std::move(quality);
        return result;
    };
    // An error text, trimmed of surrounding whitespace, becomes the message; without one, a
    // disconnected device or any quality other than stable gives its own message. Only a
    // connected, stable snapshot with no error counts as refreshed, and every other row shows
    // incomplete feedback.
    const struct {
        const char* name;
        DeviceSnapshotResult telemetry;
        ManualRefreshResult expected;
        ManualRefreshFeedback feedback;
    } cases[] = {
        {"stable", telemetry(true, "stable", std::nullopt), ManualRefreshResult::refreshed(),
         ManualRefreshFeedback::refreshed},
        {"degraded quality", telemetry(true, "degraded", std::nullopt),
         ManualRefreshResult::degraded("Some device values could not be verified"), ManualRefreshFeedback::incomplete},
        {"no quality yet", telemetry(true, "unavailable", std::nullopt),
         ManualRefreshResult::degraded("Device telemetry is unavailable"), ManualRefreshFeedback::incomplete},
        {"no device", telemetry(false, "stable", std::nullopt), ManualRefreshResult::degraded("No active mouse found"),
         ManualRefreshFeedback::incomplete},
        {"an error text first, trimmed", telemetry(true, "stable", " Receiver unplugged\n"),
         ManualRefreshResult::degraded("Receiver unplugged"), ManualRefreshFeedback::incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh runtime whose telemetry snapshot is that row's.
        startCase(c.telemetry);
        const auto result = startRefresh(true);
        runtime->answer("requestManualRediscovery");
        drain();
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(orchestrator->refreshFeedback(), c.feedback);
    }
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, ARefreshOfAConnectedDeviceRunsItsStepsInOrderAndLogsTheirTimes) {
    // A connected device makes the refresh also refresh and read the telemetry before it asks for
    // the rediscovery, as the first two logged calls show.
    device->setIsConnected(true);
    CapturingLogSink log;
    const auto result = startRefresh(true);
    // 1.5 s pass before the rediscovery ends, which the log reports as duration_ms=1500; the
    // capability step answers without the clock moving, hence 0.
    advance(1500ms);
    runtime->answer("requestManualRediscovery");
    drain();

    ASSERT_EQ(*result, ManualRefreshResult::refreshed());
    // After the rediscovery come the list read, a second telemetry refresh and read, then the
    // capability follow-up: a hydration wait and the five reads. The follow-up has finished but
    // stays recorded.
    EXPECT_EQ(runtime->calls(),
              (std::vector<std::string>{
                  "refreshTelemetryNow", "telemetrySnapshot", "requestManualRediscovery(" + manualRefreshFirstID + ")",
                  "deviceInventorySnapshot", "refreshTelemetryNow", "telemetrySnapshot", "waitForCapabilityHydration",
                  "dpiState", "pollingRateState", "wheelState", "buttonMappingsSnapshot", "runtimeProfiles"}));
    ASSERT_TRUE(orchestrator->capabilityRefreshTask().has_value());
    EXPECT_TRUE(orchestrator->capabilityRefreshTask()->task.isFinished());
    std::vector<std::string> messages;
    for (const auto& line : log.linesOf("DeviceRuntimeOrchestrator")) {
        EXPECT_EQ(line.level, LogLevel::info);
        messages.push_back(line.message);
    }
    EXPECT_EQ(messages, (std::vector<std::string>{"Manual refresh telemetry ready duration_ms=1500",
                                                  "Manual refresh optional capabilities ready duration_ms=0"}));

    // The next refresh cancels and clears the capability refresh the last one left behind.
    const auto next = startRefresh(false);
    EXPECT_EQ(orchestrator->capabilityRefreshTask(), std::nullopt);
    EXPECT_EQ(runtime->callCount("requestManualRediscovery(" + manualRefreshSecondID + ")"), 1u);
    runtime->answer("requestManualRediscovery");
    drain();
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, TheReceiverSlotShownBeforeIsSelectedAgain) {
    const auto graph = [](std::vector<DeviceGraphNode> nodes, std::optional<std::string> active) {
        return DeviceGraphResult{std::move(nodes), std::move(active), "receiver", std::nullopt};
    };
    const auto slot2 = slotNode("slot:2", "receiver", 2, true);
    // A slot is selected again only when the active target before was a connected child of the
    // receiver and the graph after has a connected, inactive receiver child with the same index;
    // the match is by index, so the id from the new graph is the one selected.
    const struct {
        const char* name;
        DeviceGraphResult before;
        DeviceGraphResult after;
        std::optional<std::string> selected;
    } cases[] = {
        {"the runtime moved to another slot",
         graph({receiverNode(), slotNode("slot:1", "receiver", 1, true), slot2}, "slot:2"),
         graph({receiverNode(), slotNode("slot:1", "receiver", 1, true), slot2}, "slot:1"), "slot:2"},
        {"the slot came back under another id", graph({receiverNode(), slot2}, "slot:2"),
         graph({receiverNode(), slotNode("slot:1", "receiver", 1, true), slotNode("slot:2b", "receiver", 2, true)},
               "slot:1"),
         "slot:2b"},
        {"the slot is still active", graph({receiverNode(), slot2}, "slot:2"),
         graph({receiverNode(), slotNode("slot:1", "receiver", 1, true), slot2}, "slot:2"), std::nullopt},
        {"the slot is not connected after", graph({receiverNode(), slot2}, "slot:2"),
         graph({receiverNode(), slotNode("slot:1", "receiver", 1, true), slotNode("slot:2", "receiver", 2, false)},
               "slot:1"),
         std::nullopt},
        {"the slot was not connected before",
         graph({receiverNode(), slotNode("slot:2", "receiver", 2, false)}, "slot:2"),
         graph({receiverNode(), slotNode("slot:1", "receiver", 1, true), slot2}, "slot:1"), std::nullopt},
        {"a direct device does not match a slot of the same index",
         graph({slotNode("direct", std::nullopt, 2, true)}, "direct"),
         graph({receiverNode(), slotNode("slot:1", "receiver", 1, true), slot2}, "slot:1"), std::nullopt},
        {"no active target before", graph({receiverNode(), slot2}, std::nullopt),
         graph({receiverNode(), slotNode("slot:1", "receiver", 1, true), slot2}, "slot:1"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase(snapshot(800, 1000));
        showGraph(c.before);
        runtime->answerAlways("deviceInventorySnapshot", DeviceListResult{{}, c.after});
        const auto result = startRefresh(true);
        // Counted before the rediscovery ends, to show that any selection happens only after it.
        const auto selectionsBefore = runtime->callCount("selectTarget");
        runtime->answer("requestManualRediscovery");
        drain();

        ASSERT_TRUE(result->has_value());
        std::vector<std::string> selections;
        for (const auto& call : runtime->calls()) {
            if (call.starts_with("selectTarget")) selections.push_back(call);
        }
        EXPECT_EQ(selectionsBefore, 0u);
        if (c.selected) {
            EXPECT_EQ(selections, std::vector<std::string>{"selectTarget(" + *c.selected + ")"});
        } else {
            EXPECT_EQ(selections, std::vector<std::string>{});
        }
    }
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, NoSlotIsRestoredOverASelectionMadeDuringTheRefresh) {
    const auto before = DeviceGraphResult{
        {receiverNode(), slotNode("slot:1", "receiver", 1, true), slotNode("slot:2", "receiver", 2, true)},
        "slot:2",
        "receiver",
        std::nullopt};
    showGraph(before);
    auto after = before;
    after.activeTargetID = "slot:1";
    runtime->answerAlways("deviceInventorySnapshot", DeviceListResult{{}, after});
    const auto result = startRefresh(true);
    // The user selects slot:1 while the refresh runs; the refresh then leaves slot:2 alone, so the
    // only selectTarget call is the user's.
    spawn(orchestrator->selectTarget("slot:1"));
    drain();
    runtime->answer("requestManualRediscovery");
    drain();

    ASSERT_TRUE(result->has_value());
    EXPECT_EQ(runtime->callCount("selectTarget"), 1u);
    EXPECT_EQ(runtime->callCount("selectTarget(slot:1)"), 1u);
}

TEST_F(DeviceRuntimeOrchestratorManualRefreshTest, ARefreshDuringAWakeRecoveryIsCancelledAtOnce) {
    const struct {
        const char* name;
        bool refreshedBefore; // the wake comes during the feedback hold of a finished refresh
        ManualRefreshFeedback feedback;
    } cases[] = {
        {"nothing shown", false, ManualRefreshFeedback::idle},
        {"a result on hold", true, ManualRefreshFeedback::refreshed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase(snapshot(800, 1000));
        if (c.refreshedBefore) {
            startRefresh(true);
            runtime->answer("requestManualRediscovery");
            drain();
        }
        // The recovery waits in the runtime's reset until the case ends.
        const auto wake = spawn(orchestrator->handleSystemWake());
        drain();
        ASSERT_EQ(runtime->waitingCount("recoverAfterSystemWake"), 1u);
        ASSERT_EQ(orchestrator->refreshFeedback(), c.feedback);
        // The generation, reset task, call count and a fresh observer are taken here to show that
        // the refused refreshes change none of them.
        const auto generation = orchestrator->manualRefreshGeneration();
        const auto resetTask = orchestrator->refreshFeedbackResetTask();
        const auto calls = runtime->calls().size();
        std::map<Field, int> changed;
        const auto watch = orchestrator->observe([&changed](Field field) { ++changed[field]; });

        // Both a manual and a non-manual refresh come back cancelled at once, without making any
        // runtime call.
        for (const bool manual : {true, false}) {
            SCOPED_TRACE(manual ? "manual" : "not manual");
            const auto result = startRefresh(manual);
            EXPECT_EQ(*result, ManualRefreshResult::cancelled());
        }
        EXPECT_EQ(runtime->calls().size(), calls);
        EXPECT_FALSE(orchestrator->isRefreshing());
        EXPECT_EQ(orchestrator->refreshFeedback(), c.feedback);
        EXPECT_EQ(orchestrator->refreshFeedbackResetTask(), resetTask);
        EXPECT_EQ(orchestrator->manualRefreshTask(), std::nullopt);
        EXPECT_EQ(orchestrator->manualRefreshGeneration(), generation);
        EXPECT_EQ(changed, (std::map<Field, int>{}));
        // The wake recovery is still suspended in the runtime; the next row's startCase fails it.
        EXPECT_FALSE(wake.isFinished());
    }
}

} // namespace
} // namespace korvel::testing
