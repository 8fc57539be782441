/*
 * Drives the orchestrator's background loops against a scripted runtime whose calls answer only
 * when the test says so, and a clock the test moves by hand. answerEveryPassCallBut answers every
 * call of a refresh pass ahead of time except the named ones, so a test can hold a loop inside one
 * chosen call. newCalls reads the runtime's call log from where it last stopped, and callSeconds
 * steps the clock one second at a time to map each call to the seconds in which it was made. The
 * tests cover the pass timing with and without a receiver, zero and huge intervals, the hydration
 * and inventory event loops, and how replacing or stopping the loops ends each of them.
 */
#include "tests/Korvel/orchestrator/DeviceRuntimeOrchestratorTestSupport.h"

#include "concurrency/AsyncStream.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

namespace korvel::testing {
namespace {

// Adds to the shared fixture a cursor into the runtime's call log, so that each read sees only the
// calls made since the last one, plus builders for graphs that hold one receiver and one target.
class DeviceRuntimeOrchestratorLoopsTest : public DeviceRuntimeOrchestratorFixture {
protected:
    // Every runtime call of a pass answers at once, except those named in `waiting`.
    void answerEveryPassCallBut(const std::set<std::string>& waiting = {}) {
        // A name listed in `waiting` gets no standing answer, so a pass that reaches it stays
        // suspended there until the test answers it once with runtime->answer.
        const auto always = [&](const std::string& name, auto value) {
            if (!waiting.contains(name)) runtime->answerAlways(name, std::move(value));
        };
        const auto alwaysVoid = [&](const std::string& name) {
            if (!waiting.contains(name)) runtime->answerAlways(name);
        };
        // list(std::nullopt) is the list the huge-interval test uses for its no-receiver cases, so
        // by default a pass takes the no-receiver route.
        always("deviceInventorySnapshot", list(std::nullopt));
        always("telemetrySnapshot", snapshot(800, 1000));
        always("dpiState", DPIResult{});
        always("pollingRateState", PollingRateResult{});
        always("wheelState", WheelModeResult{});
        always("buttonMappingsSnapshot", std::vector<ButtonInfo>{});
        always("runtimeProfiles", std::vector<ProfileInfo>{});
        alwaysVoid("refreshTelemetryNow");
        alwaysVoid("rescanConnectedReceivers");
        alwaysVoid("requestManualRediscovery");
        alwaysVoid("waitForCapabilityHydration");
        alwaysVoid("stopMonitoring");
    }

    // The runtime's calls since the last time this was asked.
    std::vector<std::string> newCalls() {
        const auto& calls = runtime->calls();
        // seenCalls_ counts the entries already returned, so the slice holds only the calls made
        // since; with 7 calls logged and 5 seen, fresh holds the last 2.
        std::vector<std::string> fresh(calls.begin() + static_cast<std::ptrdiff_t>(seenCalls_), calls.end());
        seenCalls_ = calls.size();
        return fresh;
    }

    // Lets the loop run from second `first` through second `last` of the clock, one second at a
    // time, and returns, per runtime call, the seconds in which it was made.
    std::map<std::string, std::set<int>> callSeconds(int first, int last) {
        std::map<std::string, std::set<int>> seconds;
        // Each step advances the clock first, so the calls that appear while moving from second
        // N-1 to N are filed under N; `first` must therefore be the clock's current second plus
        // one for the labels to match the clock, as callSeconds(3, 11) does after the clock has
        // been moved to 2 s.
        for (int second = first; second <= last; ++second) {
            advance(1s);
            for (const auto& call : newCalls()) seconds[call].insert(second);
        }
        return seconds;
    }

    // Builds the inclusive range [first, last] as a set, to compare against calls that are
    // expected once per second.
    static std::set<int> everySecond(int first, int last) {
        std::set<int> seconds;
        for (int second = first; second <= last; ++second) seconds.insert(second);
        return seconds;
    }

    // Only the id, kind, connection and parent vary; the name, product value and transport are the
    // same for every node these tests build.
    static DeviceGraphNode loopsNode(std::string id, std::string kind, bool connected,
                                     std::optional<std::string> parent) {
        return DeviceGraphNode{std::move(id), std::move(kind),   "Node",       0x4082, "usb",
                               connected,     std::move(parent), std::nullopt, {}};
    }

    // A connected receiver plus a connected target "mouse" that is the active one; with no parent
    // the target is a direct device, and with parent "receiver" it sits behind the receiver, and
    // the two tests below show each taking a different step.
    static DeviceListResult loopsListWithReceiver(std::optional<std::string> parentOfTarget) {
        DeviceGraphResult graph{{loopsNode("receiver", "receiver", true, std::nullopt),
                                 loopsNode("mouse", "target", true, std::move(parentOfTarget))},
                                "mouse",
                                "receiver",
                                std::nullopt};
        return DeviceListResult{{}, std::move(graph)};
    }

    // Starts monitoring and hands both event loops their streams.
    void startLoops(AsyncStream<int64_t> hydrations, AsyncStream<int64_t> inventory) {
        // startMonitoring asks the runtime for both event streams; the first drain lets it reach
        // those calls, newCalls discards whatever it logged, and the two answers hand each loop
        // its stream, which the second drain lets the loops begin reading.
        orchestrator->startMonitoring();
        drain();
        newCalls();
        runtime->answer("capabilityHydrationEvents", std::move(hydrations));
        runtime->answer("deviceInventoryEvents", std::move(inventory));
        drain();
    }

private:
    // Number of call-log entries newCalls has already returned.
    std::size_t seenCalls_ = 0;
};

TEST_F(DeviceRuntimeOrchestratorLoopsTest, ReceiverStepFollowsTheActiveTarget) {
    const auto node = loopsNode;
    const auto receiver = node("receiver", "receiver", true, std::nullopt);
    const auto graph = [](std::vector<DeviceGraphNode> nodes, std::optional<std::string> active) {
        return DeviceGraphResult{std::move(nodes), std::move(active), std::nullopt, std::nullopt};
    };
    // With a receiver in the graph, the target is left alone only when the first node carrying the
    // active id is a connected node without a parent; every other row that has a receiver
    // refreshes the target, and a graph without a receiver never does.
    const struct {
        const char* name;
        std::optional<DeviceGraphResult> graph;
        bool hasReceiver;
        bool refreshesTarget;
    } cases[] = {
        {"no graph", std::nullopt, false, false},
        {"no receiver", graph({node("mouse", "target", true, std::nullopt)}, "mouse"), false, false},
        {"no active target", graph({receiver, node("mouse", "target", true, "receiver")}, std::nullopt), true, true},
        {"active target not in the graph", graph({receiver}, "gone"), true, true},
        {"the receiver is active", graph({receiver}, "receiver"), true, true},
        {"active target not connected", graph({receiver, node("mouse", "target", false, std::nullopt)}, "mouse"), true,
         true},
        {"a connected direct device", graph({receiver, node("mouse", "target", true, std::nullopt)}, "mouse"), true,
         false},
        {"a connected device behind the receiver",
         graph({receiver, node("mouse", "target", true, "receiver")}, "mouse"), true, true},
        {"the first node of a repeated id counts",
         graph({receiver, node("mouse", "target", true, std::nullopt), node("mouse", "target", true, "receiver")},
               "mouse"),
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime->answerAlways("deviceInventorySnapshot", DeviceListResult{{}, c.graph});
        // Each row gets a fresh orchestrator so no graph from an earlier row is left over;
        // refreshDeviceList takes the row's list, and the assertion confirms the graph was
        // published before the two predicates are read.
        makeOrchestrator();
        spawn(orchestrator->refreshDeviceList());
        drain();
        ASSERT_EQ(orchestrator->deviceGraph(), c.graph);
        EXPECT_EQ(orchestrator->hasReceiverGraphNode(), c.hasReceiver);
        EXPECT_EQ(orchestrator->shouldRefreshReceiverTarget(), c.refreshesTarget);
    }
}

TEST_F(DeviceRuntimeOrchestratorLoopsTest, WithoutAReceiverTheCapabilitiesAreReadAnIntervalAfterTheLastReadEnded) {
    settings->setRefreshIntervalSeconds(3);
    // With runtimeProfiles left unanswered, the first pass makes the list and telemetry reads and
    // the five capability reads, then stays open in the last one.
    answerEveryPassCallBut({"runtimeProfiles"});
    orchestrator->restartPeriodicRefresh();
    drain();
    EXPECT_EQ(newCalls(),
              (std::vector<std::string>{"deviceInventorySnapshot", "telemetrySnapshot", "dpiState", "pollingRateState",
                                        "wheelState", "buttonMappingsSnapshot", "runtimeProfiles"}));

    // No new pass while one runs; this re-read ends at 2 s, so the next is due at 5 s.
    advance(2s);
    // While that pass is held open, not even the per-second list and telemetry reads are made.
    EXPECT_EQ(newCalls(), std::vector<std::string>{});
    // The single answer releases the held call, and the standing answer covers every later pass.
    runtime->answer("runtimeProfiles", std::vector<ProfileInfo>{});
    runtime->answerAlways("runtimeProfiles", std::vector<ProfileInfo>{});
    drain();

    // The clock stands at 2 s, so stepping starts at 3; capability reads land at 5, 8 and 11,
    // three seconds counted from the end of the first pass at 2 s rather than from its start at 0,
    // while the list and telemetry are read every second.
    auto seconds = callSeconds(3, 11);
    EXPECT_EQ(seconds["dpiState"], (std::set<int>{5, 8, 11}));
    EXPECT_EQ(seconds["runtimeProfiles"], (std::set<int>{5, 8, 11}));
    EXPECT_EQ(seconds["deviceInventorySnapshot"], everySecond(3, 11));
    EXPECT_EQ(seconds["telemetrySnapshot"], everySecond(3, 11));
}

TEST_F(DeviceRuntimeOrchestratorLoopsTest, AReceiverWithADirectTargetIsRescannedEveryFiveSeconds) {
    settings->setRefreshIntervalSeconds(3);
    runtime->answerAlways("deviceInventorySnapshot", loopsListWithReceiver(std::nullopt));
    // The inventory call is left out of the blanket answers so the receiver graph set just above
    // is the answer it gets.
    answerEveryPassCallBut({"deviceInventorySnapshot"});
    orchestrator->restartPeriodicRefresh();
    drain();
    // With a receiver and a direct target, the pass rescans the receivers right after reading the
    // list and before the telemetry.
    EXPECT_EQ(newCalls(), (std::vector<std::string>{"deviceInventorySnapshot", "rescanConnectedReceivers",
                                                    "telemetrySnapshot", "dpiState", "pollingRateState", "wheelState",
                                                    "buttonMappingsSnapshot", "runtimeProfiles"}));

    auto seconds = callSeconds(1, 10);
    // Rescans keep their own five-second period (5 and 10) apart from the three-second capability
    // reads (3, 6 and 9), and this route never asks for a manual rediscovery.
    EXPECT_EQ(seconds["rescanConnectedReceivers"], (std::set<int>{5, 10}));
    EXPECT_EQ(seconds["dpiState"], (std::set<int>{3, 6, 9}));
    EXPECT_EQ(seconds["telemetrySnapshot"], everySecond(1, 10));
    EXPECT_EQ(runtime->callCount("requestManualRediscovery"), 0u);
}

TEST_F(DeviceRuntimeOrchestratorLoopsTest, AReceiverBackedTargetIsRefreshedInsteadOfThePassSnapshot) {
    settings->setRefreshIntervalSeconds(3);
    runtime->answerAlways("deviceInventorySnapshot", loopsListWithReceiver("receiver"));
    // Holding the hydration wait shows where the first pass for a receiver-backed target stops:
    // right after the list read, before any refresh or capability read.
    answerEveryPassCallBut({"deviceInventorySnapshot", "waitForCapabilityHydration"});
    orchestrator->restartPeriodicRefresh();
    drain();
    EXPECT_EQ(newCalls(), (std::vector<std::string>{"deviceInventorySnapshot", "waitForCapabilityHydration"}));
    runtime->answer("waitForCapabilityHydration");
    drain();
    // A non-manual refresh, whose capability follow-up then waits for hydration; the pass itself
    // neither refreshes the snapshot nor re-reads, and nothing reads the telemetry from the device:
    // the runtime's own refresh keeps it current.
    EXPECT_EQ(newCalls(),
              (std::vector<std::string>{"requestManualRediscovery(00000000-0000-0000-0000-000000000001)",
                                        "deviceInventorySnapshot", "telemetrySnapshot", "waitForCapabilityHydration"}));
    EXPECT_FALSE(orchestrator->isRefreshing());
    EXPECT_EQ(orchestrator->refreshFeedback(), DeviceRefreshFeedbackState::idle);
    // The refresh's capability follow-up is still suspended in its own hydration wait; it is kept
    // as capabilityRefreshTask for the next receiver step to finish.
    ASSERT_TRUE(orchestrator->capabilityRefreshTask().has_value());

    // The next re-read was pushed to 5 s as well.
    for (int second = 1; second <= 4; ++second) {
        SCOPED_TRACE(second);
        advance(1s);
        EXPECT_EQ(newCalls(), (std::vector<std::string>{"deviceInventorySnapshot", "telemetrySnapshot"}));
    }

    // At 5 s the receiver step first lets the capability refresh the last refresh left finish.
    advance(1s);
    EXPECT_EQ(newCalls(), std::vector<std::string>{"deviceInventorySnapshot"});
    // Releasing the held follow-up lets its five capability reads run; the receiver step then
    // waits on hydration once more.
    runtime->answer("waitForCapabilityHydration");
    drain();
    EXPECT_EQ(newCalls(),
              (std::vector<std::string>{"dpiState", "pollingRateState", "wheelState", "buttonMappingsSnapshot",
                                        "runtimeProfiles", "waitForCapabilityHydration"}));
    // Releasing that wait starts the next refresh, and its rediscovery call carries the second id.
    runtime->answer("waitForCapabilityHydration");
    drain();
    EXPECT_EQ(runtime->callCount("requestManualRediscovery(00000000-0000-0000-0000-000000000002)"), 1u);
}

TEST_F(DeviceRuntimeOrchestratorLoopsTest, AnIntervalOfZeroOrLessMakesNoCallsUntilItChanges) {
    // Zero and a negative value both stop every pass; a fresh orchestrator for each value keeps
    // the loop of the previous value out of the count.
    for (const int64_t interval : {0, -1}) {
        SCOPED_TRACE(interval);
        settings->setRefreshIntervalSeconds(interval);
        makeOrchestrator();
        answerEveryPassCallBut();
        orchestrator->restartPeriodicRefresh();
        // Ten seconds go by without a single call, not even the per-second list read.
        advance(10s);
        EXPECT_EQ(newCalls(), std::vector<std::string>{});

        // The loop still wakes every second and takes the new interval at its next pass.
        settings->setRefreshIntervalSeconds(3);
        advance(1s);
        EXPECT_EQ(newCalls(), (std::vector<std::string>{"deviceInventorySnapshot", "telemetrySnapshot", "dpiState",
                                                        "pollingRateState", "wheelState", "buttonMappingsSnapshot",
                                                        "runtimeProfiles"}));
        // Stopping ends this value's loop, and newCalls drops its calls so the next value starts
        // from an empty slice of the log.
        orchestrator->stopMonitoring();
        drain();
        newCalls();
    }
}

// A stored interval past what a nanosecond deadline holds is a period longer than the run, never a
// deadline already passed.
TEST_F(DeviceRuntimeOrchestratorLoopsTest, AHugeIntervalMakesTheCapabilityAndReceiverStepsWaitInsteadOfRepeating) {
    // 10'000'000'000 s is 1e19 ns, more than the largest signed 64-bit count of nanoseconds, about
    // 9.22e18, so it cannot be turned into a nanosecond deadline directly; the largest int64 is
    // the extreme row.
    const struct {
        const char* name;
        int64_t interval;
        bool withReceiver;
    } cases[] = {
        {"1e10 s, no receiver", 10'000'000'000, false},
        {"1e10 s, a receiver with a direct target", 10'000'000'000, true},
        {"the largest value, a receiver with a direct target", std::numeric_limits<int64_t>::max(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeOrchestrator();
        settings->setRefreshIntervalSeconds(c.interval);
        runtime->answerAlways("deviceInventorySnapshot",
                              c.withReceiver ? loopsListWithReceiver(std::nullopt) : list(std::nullopt));
        answerEveryPassCallBut({"deviceInventorySnapshot"});
        orchestrator->restartPeriodicRefresh();
        drain();
        // The first pass still reads the capabilities once, and rescans once when there is a
        // receiver; only the repeats have to wait.
        const auto first = newCalls();
        EXPECT_EQ(std::count(first.begin(), first.end(), "dpiState"), 1);
        EXPECT_EQ(std::count(first.begin(), first.end(), "rescanConnectedReceivers"), c.withReceiver ? 1 : 0);

        // Over six seconds neither the capability reads nor the rescans repeat, while telemetry
        // keeps its one-second rhythm.
        auto seconds = callSeconds(1, 6);
        EXPECT_EQ(seconds["dpiState"], std::set<int>{});
        EXPECT_EQ(seconds["rescanConnectedReceivers"], std::set<int>{});
        EXPECT_EQ(seconds["telemetrySnapshot"], everySecond(1, 6));
        orchestrator->stopMonitoring();
        drain();
        newCalls();
    }
}

TEST_F(DeviceRuntimeOrchestratorLoopsTest, InventoryChangesDuringAPassMakeOneMorePass) {
    auto [hydrations, hydrated] = AsyncStream<int64_t>::make();
    // The inventory stream keeps only the newest pending value, so several changes that arrive
    // during a pass fold into one.
    auto [inventory, changed] = AsyncStream<int64_t>::make(StreamBuffering::newest(1));
    startLoops(std::move(hydrations), std::move(inventory));
    newCalls();

    changed.yield(1);
    drain();
    // The first change starts a pass, which stays suspended in its unanswered list read.
    ASSERT_EQ(newCalls(), std::vector<std::string>{"deviceInventorySnapshot"});
    // Three more changes arrive while that pass runs; the buffer keeps only the last of them, so
    // exactly one more pass follows.
    changed.yield(2);
    changed.yield(3);
    changed.yield(4);
    // The list shows a target without readings: the pass takes the snapshot as well, and once
    // the readings are in, the next pass takes the list alone.
    runtime->answerAlways("telemetrySnapshot", snapshot(800, 1000));
    runtime->answer("deviceInventorySnapshot", list(std::nullopt));
    drain();
    // Once the pass had its list it also took the telemetry, since no readings were shown yet, and
    // then the one extra pass began its list read.
    EXPECT_EQ(newCalls(), (std::vector<std::string>{"telemetrySnapshot", "deviceInventorySnapshot"}));
    runtime->answer("deviceInventorySnapshot", list(std::nullopt));
    drain();
    // The extra pass needs no telemetry now that readings exist, and no further pass starts, so no
    // list read is left waiting.
    EXPECT_EQ(newCalls(), std::vector<std::string>{});
    EXPECT_EQ(runtime->waitingCount("deviceInventorySnapshot"), 0u);
}

TEST_F(DeviceRuntimeOrchestratorLoopsTest, AHydrationCompletedBeforeTheLoopSubscribedMakesOnePass) {
    answerEveryPassCallBut();
    auto [hydrations, hydrated] = AsyncStream<int64_t>::make();
    auto [inventory, changed] = AsyncStream<int64_t>::make(StreamBuffering::newest(1));
    // The completion is yielded before the loop subscribes; the stream holds it, so the loop still
    // makes one pass once it starts reading.
    hydrated.yield(1);
    startLoops(std::move(hydrations), std::move(inventory));
    // A hydration pass reads the list and the telemetry, waits for hydration, then makes the five
    // capability reads.
    const std::vector<std::string> pass{
        "deviceInventorySnapshot", "telemetrySnapshot", "waitForCapabilityHydration", "dpiState",
        "pollingRateState",        "wheelState",        "buttonMappingsSnapshot",     "runtimeProfiles"};
    EXPECT_EQ(newCalls(), pass);

    // A later completion makes exactly one more pass of the same shape.
    hydrated.yield(2);
    drain();
    EXPECT_EQ(newCalls(), pass);
}

TEST_F(DeviceRuntimeOrchestratorLoopsTest, ACancelDuringADPIReadEndsThePeriodicLoop) {
    settings->setRefreshIntervalSeconds(3);
    answerEveryPassCallBut({"dpiState"});
    orchestrator->restartPeriodicRefresh();
    drain();
    ASSERT_EQ(runtime->waitingCount("dpiState"), 1u);
    // The first loop's task is kept so the test can check that it ends after being replaced.
    const auto replaced = orchestrator->refreshTask();
    const auto shownDPI = device->dpiValue();

    // The replacing loop makes its own first pass and waits in its own DPI read.
    orchestrator->restartPeriodicRefresh();
    drain();
    ASSERT_EQ(runtime->waitingCount("dpiState"), 2u);
    // The answered read belongs to the replaced loop: it finishes without writing 1600 into the
    // model and without going on to the polling read, while the new loop keeps waiting in its own
    // read.
    runtime->answer("dpiState", DPIResult{1600, 800, std::vector<int64_t>{800, 1600}});
    drain();
    EXPECT_TRUE(replaced->task.isFinished());
    EXPECT_EQ(device->dpiValue(), shownDPI);
    EXPECT_EQ(runtime->callCount("pollingRateState"), 0u);
}

TEST_F(DeviceRuntimeOrchestratorLoopsTest, StopEndsEveryLoopWhereverItWaits) {
    settings->setRefreshIntervalSeconds(3);
    answerEveryPassCallBut({"dpiState"});
    auto [hydrations, hydrated] = AsyncStream<int64_t>::make();
    auto [inventory, changed] = AsyncStream<int64_t>::make(StreamBuffering::newest(1));
    startLoops(std::move(hydrations), std::move(inventory));
    orchestrator->restartPeriodicRefresh();
    drain();
    ASSERT_EQ(runtime->waitingCount("dpiState"), 1u);
    const auto periodic = orchestrator->refreshTask();
    const auto hydrationLoop = orchestrator->capabilityHydrationEventTask();
    const auto inventoryLoop = orchestrator->deviceInventoryEventTask();

    // Stop ends both event loops at once, while the periodic loop is still held in its DPI read.
    orchestrator->stopMonitoring();
    drain();
    EXPECT_TRUE(hydrationLoop->task.isFinished());
    EXPECT_TRUE(inventoryLoop->task.isFinished());

    // Once its read returns, the periodic loop ends as well.
    runtime->answer("dpiState", DPIResult{1600, 800, std::vector<int64_t>{800, 1600}});
    drain();
    EXPECT_TRUE(periodic->task.isFinished());
    const auto lists = runtime->callCount("deviceInventorySnapshot");
    // New events and five seconds of clock after the stop start no list read.
    changed.yield(1);
    hydrated.yield(1);
    advance(5s);
    EXPECT_EQ(runtime->callCount("deviceInventorySnapshot"), lists);
}

} // namespace
} // namespace korvel::testing
