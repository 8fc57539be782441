/*
 * Tests how the orchestrator recovers from a system wake through handleSystemWake, mostly over a
 * scripted runtime whose calls wait until the test answers them. Each case scripts the recovery's
 * runtime calls with answerRecoveryCalls, holding back the step under test. It then spawns the
 * wake, drains the executor and checks the recorded call names, the model, the log and the task
 * handles the orchestrator exposes. Scripting has to come before the wake is spawned, because an
 * unscripted call leaves the recovery suspended. The cases cover joining a running recovery,
 * reselecting the previous target, restarting background tasks, failures and stops mid-recovery,
 * the finished log line, dropping work begun before the wake, refresh feedback and waiting for a
 * periodic pass. The last test runs a recovery over the real runtime and a simulated receiver with
 * two paired mice.
 */
#include "tests/Korvel/orchestrator/DeviceRuntimeOrchestratorTestSupport.h"

#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelServices/DeviceError.h"
#include "concurrency/CancellationError.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/Korvel/orchestrator/OrchestratorOverRealRuntime.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <algorithm>
#include <functional>
#include <set>

namespace korvel::testing {
namespace {

// A mouse ("target") sits behind the one receiver.
DeviceGraphNode wakeTestNode(std::string id, std::string kind, bool connected,
                             std::optional<uint16_t> productID = 0x4082) {
    DeviceGraphNode node;
    node.id = std::move(id);
    node.kind = std::move(kind);
    node.name = "Node";
    node.productID = productID;
    node.connectionType = "unifyingReceiver";
    node.isConnected = connected;
    // Only a target gets a parent, so every mouse built here hangs under "receiver:1", whether or
    // not the case's graph holds that receiver node; other kinds get none.
    if (node.kind == "target") node.parentID = "receiver:1";
    return node;
}

// A connected receiver node with its own product id, placed first in the reselection rows so the
// mice follow it in graph order.
DeviceGraphNode wakeTestReceiver() { return wakeTestNode("receiver:1", "receiver", true, 0xC52B); }

// A graph-only list with no device info entries; the graph names the given active target and,
// unless a case passes another, runtime session 1.
DeviceListResult wakeTestList(std::vector<DeviceGraphNode> nodes, std::optional<std::string> activeTarget,
                              std::optional<int64_t> session = 1) {
    return DeviceListResult{{}, DeviceGraphResult{std::move(nodes), std::move(activeTarget), std::nullopt, session}};
}

// Only connection, telemetry quality and wake events are set; DPI, polling rate and runtime error
// stay at their defaults.
DeviceSnapshotResult wakeTestSnapshot(bool connected, std::string quality,
                                      std::vector<WakeRecoveryLifecycleEvent> events = {}) {
    DeviceSnapshotResult result;
    result.isConnected = connected;
    result.telemetryQuality = std::move(quality);
    result.wakeRecoveryEvents = std::move(events);
    return result;
}

// Every event built here is of kind completed; its other fields keep their defaults.
WakeRecoveryLifecycleEvent wakeTestEvent(std::optional<uint16_t> previousReceiver, std::vector<uint16_t> matched) {
    WakeRecoveryLifecycleEvent event;
    event.kind = WakeRecoveryLifecycleEvent::Kind::completed;
    event.previousReceiverProductID = previousReceiver;
    event.matchedReceiverProductIDs = std::move(matched);
    return event;
}

// The runtime calls a wake recovery is scripted to make; answerRecoveryCalls walks this list, so a
// call left out of it stays suspended and holds the recovery. stopMonitoring is answered too, so a
// stop during a recovery does not itself wait.
const char* const wakeRecoveryRuntimeCalls[] = {
    "recoverAfterSystemWake",
    "deviceInventorySnapshot",
    "selectTarget",
    "refreshTelemetryNow",
    "telemetrySnapshot",
    "waitForCapabilityHydration",
    "dpiState",
    "pollingRateState",
    "wheelState",
    "buttonMappingsSnapshot",
    "runtimeProfiles",
    "stopMonitoring",
};

// The orchestrator, runtime and model come from DeviceRuntimeOrchestratorFixture, and startOver
// gives each table row a fresh set while the settings object carries over from row to row.
class DeviceRuntimeOrchestratorWakeRecoveryTest : public DeviceRuntimeOrchestratorFixture {
protected:
    // The periodic loop then makes no runtime call of its own, so every call seen is the recovery's.
    DeviceRuntimeOrchestratorWakeRecoveryTest() { settings->setRefreshIntervalSeconds(0); }

    // Every call a recovery makes answers at once, but `waiting`, which waits for the test.
    void answerRecoveryCalls(const DeviceListResult& afterWake, const DeviceSnapshotResult& snapshot,
                             const std::set<std::string>& waiting = {}) {
        // Each name not held back gets a permanent answer of its own return type, default-built
        // except the list and snapshot passed in; void calls such as selectTarget or
        // refreshTelemetryNow get the plain answer.
        for (const std::string name : wakeRecoveryRuntimeCalls) {
            // A held-back call stays suspended until the test answers it with runtime->answer,
            // which is how a case stops the recovery at a chosen step.
            if (waiting.contains(name)) continue;
            if (name == "recoverAfterSystemWake") {
                runtime->answerAlways(name, WakeRecoveryResult{});
            } else if (name == "deviceInventorySnapshot") {
                runtime->answerAlways(name, afterWake);
            } else if (name == "telemetrySnapshot") {
                runtime->answerAlways(name, snapshot);
            } else if (name == "dpiState") {
                runtime->answerAlways(name, DPIResult{});
            } else if (name == "pollingRateState") {
                runtime->answerAlways(name, PollingRateResult{});
            } else if (name == "wheelState") {
                runtime->answerAlways(name, WheelModeResult{});
            } else if (name == "buttonMappingsSnapshot") {
                runtime->answerAlways(name, std::vector<ButtonInfo>{});
            } else if (name == "runtimeProfiles") {
                runtime->answerAlways(name, std::vector<ProfileInfo>{});
            } else {
                runtime->answerAlways(name);
            }
        }
    }

    // The permanent answer gives the orchestrator a graph before the wake; answerRecoveryCalls
    // then scripts the same call with the after-wake list, which is the one the recovery reads.
    void showGraph(const DeviceListResult& list) {
        runtime->answerAlways("deviceInventorySnapshot", list);
        spawn(orchestrator->refreshDeviceList());
        drain();
    }

    // The event loops subscribe to the runtime's streams; open streams keep them waiting, as the
    // runtime's do, until they are cancelled.
    void answerEventSubscriptions() {
        // Drain first so loops just started reach their subscription calls before the waiting
        // count is read; a loop that subscribed later would be left unanswered.
        drain();
        for (const std::string name : {"capabilityHydrationEvents", "deviceInventoryEvents"}) {
            while (runtime->waitingCount(name) > 0) {
                auto [stream, continuation] = AsyncStream<int64_t>::make();
                // Keeping the continuation keeps the stream open, so the loop stays waiting on it
                // as it would on a stream of the runtime's own.
                openStreams.push_back(std::move(continuation));
                runtime->answer(name, std::move(stream));
            }
        }
        // Lets each loop take its stream before the test reads the task handles.
        drain();
    }

    // The names recorded since index first; tests take first as calls().size() just before the
    // step they check, so setup calls drop out.
    std::vector<std::string> callsFrom(std::size_t first) const {
        const auto& calls = runtime->calls();
        return {calls.begin() + static_cast<std::ptrdiff_t>(first), calls.end()};
    }

    // The calls that mark the recovery's steps, in order.
    std::vector<std::string> recoveryStepsFrom(std::size_t first) const {
        // Reads such as telemetrySnapshot or dpiState are dropped, leaving the order of the steps
        // themselves: reset, list, selection, telemetry re-read, hydration wait.
        std::vector<std::string> steps;
        for (const auto& call : callsFrom(first)) {
            // selectTarget is recorded with its argument, e.g. "selectTarget(mouse:1)", hence the
            // prefix match.
            if (call == "recoverAfterSystemWake" || call == "deviceInventorySnapshot" ||
                call.starts_with("selectTarget(") || call == "refreshTelemetryNow" ||
                call == "waitForCapabilityHydration") {
                steps.push_back(call);
            }
        }
        return steps;
    }

    // Writers of the streams handed to the event loops; they live as long as the fixture, so those
    // streams stay open through each row.
    std::vector<AsyncStream<int64_t>::Continuation> openStreams;
};

// Identity of a task handle, or nullopt when there is none. std::optional orders nullopt below
// every value, so comparing the first restart against an empty previous one passes.
std::optional<uint64_t> wakeTestIdentity(const std::optional<DeviceRuntimeOrchestrator::TaskHandle<void>>& handle) {
    if (!handle) return std::nullopt;
    return handle->identity;
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, AWakeDuringARecoveryJoinsIt) {
    // The runtime's reset is held back, so the first wake's recovery stays suspended in it while
    // the second wake arrives.
    answerRecoveryCalls(wakeTestList({}, std::nullopt), wakeTestSnapshot(false, "unavailable"),
                        {"recoverAfterSystemWake"});
    const auto first = spawn(orchestrator->handleSystemWake());
    const auto second = spawn(orchestrator->handleSystemWake());
    drain();
    // Both wakes share the one recovery: a single reset call, and neither finishes before it does.
    EXPECT_EQ(runtime->callCount("recoverAfterSystemWake"), 1u);
    EXPECT_TRUE(orchestrator->wakeRecoveryTask().has_value());
    EXPECT_FALSE(first.isFinished());
    EXPECT_FALSE(second.isFinished());

    // Answering the one reset lets both wakes finish and clears the stored recovery task.
    runtime->answer("recoverAfterSystemWake", WakeRecoveryResult{});
    drain();
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(runtime->callCount("recoverAfterSystemWake"), 1u);
    EXPECT_EQ(orchestrator->wakeRecoveryTask(), std::nullopt);

    // Once it has ended, the next wake recovers again.
    const auto third = spawn(orchestrator->handleSystemWake());
    drain();
    // With the field cleared, this wake finds no recovery to join and calls the reset a second
    // time.
    EXPECT_EQ(runtime->callCount("recoverAfterSystemWake"), 2u);
    runtime->answer("recoverAfterSystemWake", WakeRecoveryResult{});
    drain();
    EXPECT_TRUE(third.isFinished());
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, ReselectsThePreviousTargetOrTheFirstConnectedMouse) {
    const auto receiver = wakeTestReceiver();
    const auto mouse = [](const char* id, bool connected) { return wakeTestNode(id, "target", connected); };
    // Reading the rows: with no earlier target nothing is selected even when a mouse is connected;
    // an earlier target connected again but not active is reselected; one gone or disconnected
    // gives way to the first connected target in graph order, "mouse:3" after a disconnected
    // "mouse:2"; nothing is selected when that target is already active, none is connected, or no
    // graph comes back.
    const struct {
        const char* name;
        std::optional<DeviceListResult> beforeWake;
        std::optional<std::string> modelTarget; // without a graph before the wake
        DeviceListResult afterWake;
        std::optional<std::string> selected;
    } cases[] = {
        {"no previous target", std::nullopt, std::nullopt,
         wakeTestList({receiver, mouse("mouse:2", true)}, std::nullopt), std::nullopt},
        {"the previous target is active again", wakeTestList({receiver, mouse("mouse:1", true)}, "mouse:1"),
         std::nullopt, wakeTestList({receiver, mouse("mouse:1", true), mouse("mouse:2", true)}, "mouse:1"),
         std::nullopt},
        {"another target became active", wakeTestList({receiver, mouse("mouse:1", true)}, "mouse:1"), std::nullopt,
         wakeTestList({receiver, mouse("mouse:2", true), mouse("mouse:1", true)}, "mouse:2"), "mouse:1"},
        {"the previous target is gone", wakeTestList({receiver, mouse("mouse:1", true)}, "mouse:1"), std::nullopt,
         wakeTestList({receiver, mouse("mouse:2", false), mouse("mouse:3", true)}, std::nullopt), "mouse:3"},
        {"the previous target is not connected", wakeTestList({receiver, mouse("mouse:1", true)}, "mouse:1"),
         std::nullopt, wakeTestList({receiver, mouse("mouse:1", false), mouse("mouse:2", true)}, "mouse:1"), "mouse:2"},
        {"the first connected mouse is already active", wakeTestList({receiver, mouse("mouse:1", true)}, "mouse:1"),
         std::nullopt, wakeTestList({receiver, mouse("mouse:2", true)}, "mouse:2"), std::nullopt},
        {"no mouse connected", wakeTestList({receiver, mouse("mouse:1", true)}, "mouse:1"), std::nullopt,
         wakeTestList({receiver, mouse("mouse:1", false), mouse("mouse:2", false)}, std::nullopt), std::nullopt},
        {"no graph after the wake", wakeTestList({receiver, mouse("mouse:1", true)}, "mouse:1"), std::nullopt,
         DeviceListResult{{}, std::nullopt}, std::nullopt},
        {"the previous target known only to the model", std::nullopt, "mouse:1",
         wakeTestList({mouse("mouse:2", true), mouse("mouse:1", true)}, "mouse:2"), "mouse:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runtime, model and orchestrator per row, so a graph, model target or scripted
        // answer of the last row cannot carry into this one.
        startOver();
        // Rows set either a shown graph or a model target, never both; the recovery takes its
        // earlier target from whichever is there.
        if (c.beforeWake) showGraph(*c.beforeWake);
        if (c.modelTarget) device->setActiveGraphTargetID(c.modelTarget);
        answerRecoveryCalls(c.afterWake, wakeTestSnapshot(true, "stable"));
        // Calls up to here, such as showGraph's list refresh, belong to setup and are left out of
        // the steps.
        const auto start = runtime->calls().size();

        const auto wake = spawn(orchestrator->handleSystemWake());
        drain();

        EXPECT_TRUE(wake.isFinished());
        // Every row begins with the reset and the recovery's own list refresh and ends with the
        // telemetry re-read and the hydration wait.
        std::vector<std::string> expected{"recoverAfterSystemWake", "deviceInventorySnapshot"};
        if (c.selected) {
            // The whole target selection, with its own list refresh.
            expected.push_back("selectTarget(" + *c.selected + ")");
            expected.push_back("deviceInventorySnapshot");
        }
        expected.push_back("refreshTelemetryNow");
        expected.push_back("waitForCapabilityHydration");
        EXPECT_EQ(recoveryStepsFrom(start), expected);
    }
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, RestartsOnlyTheBackgroundWorkThatRan) {
    using Handle = std::optional<DeviceRuntimeOrchestrator::TaskHandle<void>>;
    const struct {
        const char* name;
        bool monitoring; // starts both event loops
        bool periodicRefresh;
    } cases[] = {
        {"nothing ran", false, false},
        {"the periodic refresh alone", false, true},
        {"the event loops alone", true, false},
        {"everything", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        answerRecoveryCalls(wakeTestList({}, std::nullopt), wakeTestSnapshot(false, "unavailable"));
        // Monitoring starts the two event loops, the periodic refresh starts the refresh loop;
        // with the fixture's interval of 0 that loop makes no runtime calls.
        if (c.monitoring) orchestrator->startMonitoring();
        if (c.periodicRefresh) orchestrator->restartPeriodicRefresh();
        // Only after this do the loops sit on open streams, so the handles read next belong to
        // tasks that were running at the wake.
        answerEventSubscriptions();
        // In this order the restarted tasks must get growing identities: hydration events,
        // inventory events, then the periodic refresh.
        const Handle before[] = {orchestrator->capabilityHydrationEventTask(), orchestrator->deviceInventoryEventTask(),
                                 orchestrator->refreshTask()};
        const auto monitoring = orchestrator->monitoringTask();
        // The refresh handle exists exactly when the periodic refresh was started, whatever
        // monitoring did.
        EXPECT_EQ(before[2].has_value(), c.periodicRefresh);

        const auto wake = spawn(orchestrator->handleSystemWake());
        drain();

        ASSERT_TRUE(wake.isFinished());
        const Handle after[] = {orchestrator->capabilityHydrationEventTask(), orchestrator->deviceInventoryEventTask(),
                                orchestrator->refreshTask()};
        std::optional<uint64_t> previousRestart;
        // A task absent before the wake must stay absent; one that ran must come back as a new
        // task with a higher identity than the restart before it, e.g. hydration loop below
        // inventory loop below refresh loop in the "everything" row.
        for (std::size_t loop = 0; loop < 3; ++loop) {
            SCOPED_TRACE(loop);
            ASSERT_EQ(after[loop].has_value(), before[loop].has_value());
            if (!after[loop]) continue;
            // A new task, started after the ones restarted before it.
            EXPECT_NE(wakeTestIdentity(after[loop]), wakeTestIdentity(before[loop]));
            EXPECT_GT(wakeTestIdentity(after[loop]), previousRestart);
            previousRestart = wakeTestIdentity(after[loop]);
        }
        // The monitoring task itself is kept as it was.
        EXPECT_EQ(orchestrator->monitoringTask(), monitoring);
    }
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, AFailedRuntimeRecoveryReportsAndRestartsWithoutRefreshing) {
    // The same text appears as the model's error message and after the "Wake HID recovery failed:
    // " prefix in the error-level log line.
    const std::string timeoutText = DeviceError::hidTimeout().what();
    const struct {
        const char* name;
        std::function<void(ScriptedDeviceRuntime&)> fail;
        std::optional<std::string> errorMessage;
        std::vector<LogLine> lines;
    } cases[] = {
        {"a device error",
         [](ScriptedDeviceRuntime& runtime) { runtime.fail("recoverAfterSystemWake", DeviceError::hidTimeout()); },
         timeoutText,
         {{LogLevel::error, "com.velkarin.korvel", "DeviceRuntimeOrchestrator",
           "Wake HID recovery failed: " + timeoutText}}},
        {"a cancellation",
         [](ScriptedDeviceRuntime& runtime) { runtime.fail("recoverAfterSystemWake", CancellationError()); },
         "Receiver asleep",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        // A snapshot carrying a runtime error puts "Receiver asleep" in the model, so each row can
        // show whether the failure replaces it.
        runtime->answerAlways("telemetrySnapshot", snapshot(800, 1000, "Receiver asleep"));
        spawn(orchestrator->refreshRuntimeSnapshot(false));
        drain();
        ASSERT_EQ(orchestrator->errorMessage(), "Receiver asleep");
        // The reset is held back so the failure can be injected once the wake is already suspended
        // in it.
        answerRecoveryCalls(wakeTestList({}, std::nullopt), wakeTestSnapshot(true, "stable"),
                            {"recoverAfterSystemWake"});
        orchestrator->restartPeriodicRefresh();
        const auto refreshBefore = orchestrator->refreshTask();
        const auto wake = spawn(orchestrator->handleSystemWake());
        drain();
        // Taken after the reset call was recorded, so any name after this comes from the handling
        // of the failure.
        const auto start = runtime->calls().size();
        // Capturing starts here, so only lines from the failure's handling are compared.
        CapturingLogSink log;

        c.fail(*runtime);
        drain();

        EXPECT_TRUE(wake.isFinished());
        // A device error replaces the shown error with its own text and logs it; a cancellation
        // keeps "Receiver asleep" and logs nothing.
        EXPECT_EQ(orchestrator->errorMessage(), c.errorMessage);
        EXPECT_EQ(log.linesOf("DeviceRuntimeOrchestrator"), c.lines);
        // After a failed reset, no list refresh, telemetry re-read or hydration wait follows.
        EXPECT_EQ(callsFrom(start), std::vector<std::string>{});
        ASSERT_TRUE(orchestrator->refreshTask().has_value());
        // In both rows the periodic refresh still comes back, as a new task.
        EXPECT_NE(orchestrator->refreshTask(), refreshBefore);
    }
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, AStopDuringTheRecoveryEndsItAndRestartsNothing) {
    // With no earlier target the recovery makes no selection, so its steps are the reset, the list
    // refresh, the telemetry re-read and the hydration wait.
    const auto afterWake = wakeTestList({wakeTestNode("mouse:1", "target", true)}, "mouse:1");
    const struct {
        const char* name;
        std::string waitingCall;
        std::function<void(ScriptedDeviceRuntime&)> answer;
    } cases[] = {
        {"at the runtime's reset", "recoverAfterSystemWake",
         [](ScriptedDeviceRuntime& runtime) { runtime.answer("recoverAfterSystemWake", WakeRecoveryResult{}); }},
        {"at the list refresh", "deviceInventorySnapshot",
         [&afterWake](ScriptedDeviceRuntime& runtime) { runtime.answer("deviceInventorySnapshot", afterWake); }},
        {"at the telemetry re-read", "refreshTelemetryNow",
         [](ScriptedDeviceRuntime& runtime) { runtime.answer("refreshTelemetryNow"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        answerRecoveryCalls(afterWake, wakeTestSnapshot(true, "stable"), {c.waitingCall});
        orchestrator->restartPeriodicRefresh();
        const auto wake = spawn(orchestrator->handleSystemWake());
        drain();
        // The recovery is suspended at the row's step before the stop comes.
        ASSERT_EQ(runtime->waitingCount(c.waitingCall), 1u);
        const auto start = runtime->calls().size();
        CapturingLogSink log;

        // The stop comes while the step waits; answering afterwards lets the recovery resume and
        // find itself stopped.
        orchestrator->stopMonitoring();
        c.answer(*runtime);
        drain();

        EXPECT_TRUE(wake.isFinished());
        // Nothing runs after the resumed step: the one call since the stop is the stop's own
        // stopMonitoring.
        EXPECT_EQ(callsFrom(start), std::vector<std::string>{"stopMonitoring"});
        // No periodic refresh is restarted, the recovery field is cleared and no finished line is
        // logged.
        EXPECT_EQ(orchestrator->refreshTask(), std::nullopt);
        EXPECT_EQ(orchestrator->wakeRecoveryTask(), std::nullopt);
        EXPECT_EQ(log.linesOf("DeviceRuntimeOrchestrator"), std::vector<LogLine>{});
    }
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, AStoppedRecoveryLeavesTheNextOneInItsField) {
    answerRecoveryCalls(wakeTestList({}, std::nullopt), wakeTestSnapshot(false, "unavailable"),
                        {"recoverAfterSystemWake"});
    // This recovery stays suspended in its reset through the stop below.
    const auto stopped = spawn(orchestrator->handleSystemWake());
    drain();
    orchestrator->stopMonitoring();
    // After the stop, a new wake does not join the stopped recovery; it starts its own, so two
    // reset calls wait.
    const auto next = spawn(orchestrator->handleSystemWake());
    drain();
    ASSERT_EQ(runtime->waitingCount("recoverAfterSystemWake"), 2u);
    const auto nextRecovery = orchestrator->wakeRecoveryTask();
    ASSERT_TRUE(nextRecovery.has_value());

    // The stopped recovery ends; its call must not clear the field that now holds the next one.
    runtime->answer("recoverAfterSystemWake", WakeRecoveryResult{});
    drain();
    EXPECT_TRUE(stopped.isFinished());
    EXPECT_FALSE(next.isFinished());
    EXPECT_EQ(orchestrator->wakeRecoveryTask(), nextRecovery);

    // So a further wake still joins the running recovery.
    const auto joining = spawn(orchestrator->handleSystemWake());
    drain();
    // Still two reset calls: the joining wake started none.
    EXPECT_EQ(runtime->callCount("recoverAfterSystemWake"), 2u);
    runtime->answer("recoverAfterSystemWake", WakeRecoveryResult{});
    drain();
    EXPECT_TRUE(next.isFinished());
    EXPECT_TRUE(joining.isFinished());
    // The field clears only when the recovery it holds ends.
    EXPECT_EQ(orchestrator->wakeRecoveryTask(), std::nullopt);
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, LogsTheRecoveredStateWhenItFinishes) {
    // The rows trace the finished line: targetPID is the active node's product id in four
    // upper-case hex digits, e.g. 0x00AB; receiverPID comes from the last event, its previous
    // receiver first (0xC52B over matched 0xC548), else its first matched id (0xC548), else none,
    // even when an earlier event named one.
    const struct {
        const char* name;
        DeviceListResult afterWake;
        DeviceSnapshotResult snapshot;
        std::string line;
    } cases[] = {
        {"the model at its initial values", DeviceListResult{{}, std::nullopt}, wakeTestSnapshot(false, "unavailable"),
         "Wake HID recovery finished quality=unavailable connected=false targetPID=none receiverPID=none"},
        {"the newest event's previous receiver",
         wakeTestList({wakeTestNode("mouse:1", "target", true, 0x405E)}, "mouse:1"),
         wakeTestSnapshot(true, "stable", {wakeTestEvent(0xC548, {}), wakeTestEvent(0xC52B, {0xC548})}),
         "Wake HID recovery finished quality=stable connected=true targetPID=0x405E receiverPID=0xC52B"},
        {"the first matched receiver", wakeTestList({wakeTestNode("mouse:1", "target", true, 0x00AB)}, "mouse:1"),
         wakeTestSnapshot(true, "degraded", {wakeTestEvent(std::nullopt, {0xC548, 0xC52B})}),
         "Wake HID recovery finished quality=degraded connected=true targetPID=0x00AB receiverPID=0xC548"},
        {"no receiver in the newest event", wakeTestList({wakeTestNode("mouse:1", "target", true, 0x405E)}, "mouse:1"),
         wakeTestSnapshot(true, "stable", {wakeTestEvent(0xC52B, {}), wakeTestEvent(std::nullopt, {})}),
         "Wake HID recovery finished quality=stable connected=true targetPID=0x405E receiverPID=none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        // Every call answers at once, so the wake runs through to its finished line in one drain.
        answerRecoveryCalls(c.afterWake, c.snapshot);
        CapturingLogSink log;

        const auto wake = spawn(orchestrator->handleSystemWake());
        drain();

        ASSERT_TRUE(wake.isFinished());
        // Exactly one notice-level line from the orchestrator, and nothing else.
        EXPECT_EQ(
            log.linesOf("DeviceRuntimeOrchestrator"),
            (std::vector<LogLine>{{LogLevel::notice, "com.velkarin.korvel", "DeviceRuntimeOrchestrator", c.line}}));
    }
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, DropsWhatBeganBeforeTheWake) {
    spawn(orchestrator->refreshDeviceList());
    drain();
    // A first list, session 7, gives the shown graph its "Before wake" name and raises the
    // accepted session above the recovery's 2.
    runtime->answer("deviceInventorySnapshot", list(7, "target:1", "Before wake"));
    drain();
    ASSERT_EQ(orchestrator->devices().at(0).name, "Before wake");
    device->setIsConnected(true);
    int capabilityCallbacks = 0;
    // Counts capability-change callbacks; none of the reads dropped below may fire one.
    orchestrator->setOnProfileCapabilitiesChanged([&] { ++capabilityCallbacks; });

    // Four operations start and suspend in the runtime before the wake: a list refresh, a DPI
    // read, a snapshot refresh and a selection of "target:2".
    spawn(orchestrator->refreshDeviceList());
    spawn(orchestrator->readDPI());
    spawn(orchestrator->refreshRuntimeSnapshot(false));
    std::optional<DeviceTargetSelectionOutcome> selection;
    const auto select = [this, &selection](std::string id) -> asio::awaitable<void> {
        selection = co_await orchestrator->selectTarget(std::move(id));
    };
    spawn(select("target:2"));
    drain();
    // The recovery's list has session 2, below both the 7 shown and the stale 8 about to arrive.
    answerRecoveryCalls(list(2, "target:1", "After wake"), snapshot(std::nullopt, std::nullopt),
                        {"recoverAfterSystemWake"});
    const auto wake = spawn(orchestrator->handleSystemWake());
    drain();

    // A list of a later runtime session would win over the one shown, were it not begun before the wake.
    runtime->answer("deviceInventorySnapshot", list(8, "target:1", "Stale"));
    // Each late answer is checked below against what it would have changed: the name shown, the
    // DPI, the callback count, the error message and the selection outcome.
    runtime->answer("dpiState", DPIResult{3200, 800, std::vector<int64_t>{800, 1600, 3200}});
    runtime->answer("telemetrySnapshot", snapshot(3200, 1000, "Stale error"));
    runtime->answer("selectTarget");
    drain();
    EXPECT_EQ(orchestrator->devices().at(0).name, "Before wake");
    EXPECT_EQ(device->dpiValue(), std::nullopt);
    EXPECT_EQ(capabilityCallbacks, 0);
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    // A selection begun before the wake ends as cancelled, and its task handle is cleared.
    EXPECT_EQ(selection, DeviceTargetSelectionOutcome::cancelled);
    EXPECT_EQ(orchestrator->selectionTask(), std::nullopt);

    // The recovery's own list starts the accepted generations afresh, whatever its session.
    runtime->answer("recoverAfterSystemWake", WakeRecoveryResult{});
    drain();
    EXPECT_TRUE(wake.isFinished());
    EXPECT_EQ(orchestrator->devices().at(0).name, "After wake");
    // For example 7 before the wake and 2 after it, though 2 is lower.
    EXPECT_EQ(orchestrator->lastAcceptedRuntimeSessionGeneration(), 2);
}

// Stores the refresh's result in a shared optional; the shared pointer keeps the slot alive for
// the test after the spawned task ends.
asio::awaitable<void> wakeTestKeepRefreshResult(asio::awaitable<DeviceRefreshResult> refresh,
                                                std::shared_ptr<std::optional<DeviceRefreshResult>> result) {
    auto value = co_await std::move(refresh);
    *result = std::move(value);
    co_return;
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, AWakeThatEndsAManualRefreshReturnsTheFeedbackToIdle) {
    answerRecoveryCalls(wakeTestList({}, std::nullopt), wakeTestSnapshot(false, "unavailable"),
                        {"recoverAfterSystemWake"});
    // The wake cancels the manual rediscovery, so that call has to answer at once.
    runtime->answerAlways("cancelManualRediscovery");
    // Not connected: the refresh goes straight to the rediscovery, which waits for the test.
    auto result = std::make_shared<std::optional<DeviceRefreshResult>>();
    // refresh(true) on a model that is not connected.
    spawn(wakeTestKeepRefreshResult(orchestrator->refresh(true), result));
    drain();
    // Suspended in the rediscovery, with the feedback showing refreshing.
    ASSERT_EQ(runtime->waitingCount("requestManualRediscovery"), 1u);
    ASSERT_EQ(orchestrator->refreshFeedback(), DeviceRefreshFeedbackState::refreshing);

    // The wake ends the manual refresh at once, while its own reset still waits.
    const auto wake = spawn(orchestrator->handleSystemWake());
    drain();
    EXPECT_EQ(*result, DeviceRefreshResult::cancelled());
    // The cancel carries the rediscovery id, the first the sequential generator gives.
    EXPECT_EQ(runtime->callCount("cancelManualRediscovery(00000000-0000-0000-0000-000000000001)"), 1u);
    EXPECT_FALSE(orchestrator->isRefreshing());
    EXPECT_EQ(orchestrator->refreshFeedback(), DeviceRefreshFeedbackState::idle);
    // No hold follows: feedback goes straight to idle, with no reset task and no manual refresh
    // task left.
    EXPECT_EQ(orchestrator->refreshFeedbackResetTask(), std::nullopt);
    EXPECT_EQ(orchestrator->manualRefreshTask(), std::nullopt);

    // The rediscovery's late answer and the recovery's end change nothing of it.
    runtime->answer("requestManualRediscovery");
    runtime->answer("recoverAfterSystemWake", WakeRecoveryResult{});
    // A second of virtual time drains the late answers and passes any feedback hold that could
    // have started.
    advance(1s);
    EXPECT_TRUE(wake.isFinished());
    // A single list call means the cancelled refresh did not go on to list devices once its
    // rediscovery answered.
    EXPECT_EQ(runtime->callCount("deviceInventorySnapshot"), 1u) << "only the recovery's own list";
    EXPECT_FALSE(orchestrator->isRefreshing());
    EXPECT_EQ(orchestrator->refreshFeedback(), DeviceRefreshFeedbackState::idle);
    EXPECT_EQ(orchestrator->refreshFeedbackResetTask(), std::nullopt);
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, AWakeDuringTheFeedbackHoldLetsTheHoldEnd) {
    answerRecoveryCalls(wakeTestList({}, std::nullopt), wakeTestSnapshot(false, "unavailable"),
                        {"recoverAfterSystemWake"});
    // Answered at once, so the refresh finishes in the first drain and its result feedback is held
    // with a reset task.
    runtime->answerAlways("requestManualRediscovery");
    auto result = std::make_shared<std::optional<DeviceRefreshResult>>();
    spawn(wakeTestKeepRefreshResult(orchestrator->refresh(true), result));
    drain();
    ASSERT_TRUE(result->has_value());
    const auto shown = orchestrator->refreshFeedback();
    ASSERT_NE(shown, DeviceRefreshFeedbackState::idle);
    ASSERT_NE(shown, DeviceRefreshFeedbackState::refreshing);
    ASSERT_TRUE(orchestrator->refreshFeedbackResetTask().has_value());

    // 400ms into the hold, not yet at its end.
    advance(400ms);
    const auto wake = spawn(orchestrator->handleSystemWake());
    drain();
    // The refresh had ended: what it showed stays shown for the rest of the hold.
    EXPECT_EQ(orchestrator->refreshFeedback(), shown);
    // The wake leaves the running hold and its task in place.
    EXPECT_TRUE(orchestrator->refreshFeedbackResetTask().has_value());
    runtime->answer("recoverAfterSystemWake", WakeRecoveryResult{});
    drain();
    ASSERT_TRUE(wake.isFinished());
    EXPECT_EQ(orchestrator->refreshFeedback(), shown);

    // It must not stay on the finished refresh's feedback for good.
    advance(800ms);
    // 1200ms after the refresh ended the hold is over: feedback idle and its task gone, though the
    // wake came in the middle of it.
    EXPECT_EQ(orchestrator->refreshFeedback(), DeviceRefreshFeedbackState::idle);
    EXPECT_EQ(orchestrator->refreshFeedbackResetTask(), std::nullopt);
    EXPECT_FALSE(orchestrator->isRefreshing());
}

TEST_F(DeviceRuntimeOrchestratorWakeRecoveryTest, CallsTheRuntimeOnlyOnceThePeriodicPassHasEnded) {
    const auto afterWake = wakeTestList({}, std::nullopt);
    const struct {
        const char* name;
        std::string waitingCall;
        std::function<void(ScriptedDeviceRuntime&)> answer;
    } cases[] = {
        {"at the pass's list refresh", "deviceInventorySnapshot",
         [&afterWake](ScriptedDeviceRuntime& runtime) {
             // Answers the call the pass is suspended in, so the pass can end and the recovery can
             // start.
             runtime.answer("deviceInventorySnapshot", afterWake);
             // Later calls of this name, the recovery's own among them, answer at once too, since
             // the row held the name back from answerRecoveryCalls.
             runtime.answerAlways("deviceInventorySnapshot", afterWake);
         }},
        {"at the pass's DPI read", "dpiState",
         [](ScriptedDeviceRuntime& runtime) {
             runtime.answer("dpiState", DPIResult{});
             runtime.answerAlways("dpiState", DPIResult{});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        // Set after startOver, because the fixture constructor's 0 carries over in the shared
        // settings; with 3 the loop runs a pass of runtime calls.
        settings->setRefreshIntervalSeconds(3);
        answerRecoveryCalls(afterWake, wakeTestSnapshot(true, "stable"), {c.waitingCall});
        orchestrator->restartPeriodicRefresh();
        drain();
        // The periodic pass is suspended at the row's call before the wake.
        ASSERT_EQ(runtime->waitingCount(c.waitingCall), 1u);
        const auto loopBefore = orchestrator->refreshTask();
        const auto start = runtime->calls().size();

        const auto wake = spawn(orchestrator->handleSystemWake());
        drain();
        // The pass still waits in the runtime: the reset must not run beside it.
        EXPECT_EQ(callsFrom(start), std::vector<std::string>{});
        EXPECT_FALSE(wake.isFinished());

        // Once the pass's call answers, the recovery may start.
        c.answer(*runtime);
        drain();
        EXPECT_TRUE(wake.isFinished());
        const auto calls = callsFrom(start);
        ASSERT_FALSE(calls.empty());
        // The reset is the first call after the wake and runs once, so nothing of it ran beside
        // the pass.
        EXPECT_EQ(calls.front(), "recoverAfterSystemWake");
        EXPECT_EQ(runtime->callCount("recoverAfterSystemWake"), 1u);
        ASSERT_TRUE(orchestrator->refreshTask().has_value());
        // The loop that was waiting is replaced by a new one.
        EXPECT_NE(orchestrator->refreshTask(), loopBefore);
        // Back to 0, so the periodic loop again makes no runtime calls of its own, as the later
        // rows and the fixture teardown expect.
        settings->setRefreshIntervalSeconds(0);
    }
}

// Over the real runtime and the simulated bus: a Unifying receiver with mice in slots 2 and 3.
TEST(DeviceRuntimeOrchestratorWakeRecoveryEndToEndTest, TheSelectedSlotIsCurrentAgainAfterTheWake) {
    // runUntil turns the harness's loop until its condition holds; the orchestrator runs on that
    // loop's executor.
    MonitoringHarness h;
    const auto slotMouse = [](uint16_t productID, uint8_t serialByte) {
        return std::make_shared<sim::SimulatedMouse>(testing::slotMouseProfile(productID, serialByte));
    };
    auto slot2 = slotMouse(0x4082, 0x22);
    // The product id its name resolves to once adopted: its node id stays the same, adopted or not.
    auto slot3 = slotMouse(0xB02F, 0x33);
    // The runtime adopts one of the two paired slots on its own.
    auto receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(2, slot2);
    receiver->pair(3, slot3);
    h.platform.bus.plug(receiver);

    auto device = std::make_shared<DeviceModel>();
    auto settings = std::make_shared<SettingsModel>(std::make_shared<InMemoryUserDefaults>());
    // With 0 the loop restarted below makes no runtime calls, yet its handle exists, so its
    // replacement after the wake can be checked.
    settings->setRefreshIntervalSeconds(0);
    auto& clock = h.platform.clock;
    auto orchestrator = DeviceRuntimeOrchestrator::make(
        h.platform.io.get_executor(), h.runtime, device, settings, nullptr, std::chrono::seconds(30), clock,
        [&clock](Duration duration) { return sleepFor(clock, duration); }, std::make_shared<SequentialUUIDGenerator>());
    const auto anyTime = [] { return true; };

    orchestrator->startMonitoring();
    // Wait for the runtime to connect a target, settle, hydrate and list, so the orchestrator's
    // graph holds the slot nodes targetNodeInSlot looks up.
    h.runUntil([&] { return DeviceRuntimeTestPeer::target(h.rt()).isConnected; });
    h.settle();
    h.platform.run(h.rt().waitForCapabilityHydration(), anyTime);
    h.platform.run(orchestrator->refreshDeviceList(), anyTime);
    orchestrator->restartPeriodicRefresh();

    // The user picks the slot the runtime did not adopt.
    const auto adopted = DeviceRuntimeTestPeer::target(h.rt()).deviceIndex;
    // The slot the runtime did not adopt, e.g. 3 when it adopted 2, so the test sees the
    // reselection rather than the runtime's own choice.
    const auto chosenSlot = static_cast<int64_t>(adopted == 2 ? 3 : 2);
    auto& chosen = chosenSlot == 2 ? slot2 : slot3;
    const auto chosenNode = testing::targetNodeInSlot(*orchestrator, chosenSlot);
    ASSERT_TRUE(chosenNode.has_value());
    ASSERT_EQ(h.platform.run(orchestrator->selectTarget(*chosenNode), anyTime),
              DeviceTargetSelectionOutcome::succeeded);
    const auto refreshBefore = orchestrator->refreshTask();

    // While the system sleeps, the mouse's resolution changes on the device.
    auto state = chosen->state();
    state.dpi = 2400;
    chosen->setState(state);
    // Captured from here on, so only the wake's log lines are counted.
    CapturingLogSink log;

    // The runtime's reset adopts a slot of the receiver again; the reselection brings back the chosen one.
    const auto wake = spawnTask(h.platform.io.get_executor(), orchestrator->handleSystemWake());
    // The wake runs on the harness's executor and is driven until it ends.
    h.runUntil([&] { return wake.isFinished(); });

    // The recovery's reselection puts the chosen slot back as the runtime's target, and its
    // re-read brings the new DPI of 2400.
    EXPECT_EQ(DeviceRuntimeTestPeer::target(h.rt()).deviceIndex, chosenSlot);
    EXPECT_TRUE(device->isConnected());
    EXPECT_EQ(device->dpiValue(), 2400);
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    // The model holds the runtime's recovery events, the newest a completed one.
    ASSERT_FALSE(device->wakeRecoveryEvents().empty());
    EXPECT_EQ(device->wakeRecoveryEvents().back().kind, WakeRecoveryLifecycleEvent::Kind::completed);
    const auto lines = log.lines();
    // Other categories log too, so the orchestrator's finished line is counted among all lines and
    // must appear exactly once.
    const auto finished = std::count_if(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.category == "DeviceRuntimeOrchestrator" &&
               line.message.starts_with("Wake HID recovery finished quality=stable connected=true targetPID=0x") &&
               line.message.ends_with(" receiverPID=0xC52B");
    });
    EXPECT_EQ(finished, 1);
    ASSERT_TRUE(orchestrator->refreshTask().has_value());
    // The periodic refresh came back as a new task.
    EXPECT_NE(orchestrator->refreshTask(), refreshBefore);

    // Stop and wait until monitoring is inactive, so no orchestrator task is left on the loop when
    // the harness goes.
    orchestrator->stopMonitoring();
    h.runUntil([&] { return !orchestrator->isMonitoringActive(); });
}

} // namespace
} // namespace korvel::testing
