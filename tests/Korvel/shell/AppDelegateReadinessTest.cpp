/*
 * Tests the delegate's readiness telemetry for three device stages: discovery, first data and
 * capabilities. Start-up opens one span per stage before the application state exists. Tracking
 * then arms a time-out task due 3 s and a span-deadline task due 30 s after startupStartedAt, and
 * each recordDeviceObservation reports whatever stages the device and orchestrator now satisfy.
 * The fixture replays timed steps on the test clock and turns the recorder's log into a
 * transcript, so each case pins every breadcrumb, span finish and capture, with its properties, in
 * order.
 */
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <fmt/format.h>

#include <string>
#include <variant>
#include <vector>

namespace korvel::app_delegate_readiness_test {

using namespace korvel::testing;

namespace {

// Each value except none changes the fake device or orchestrator so that one stage becomes
// reachable, or, for disconnect, so that the connection drops.
enum class ReadinessChange { none, connect, firstData, capabilities, disconnect };

struct ReadinessStep {
    // Offset from startupStartedAt, not from the previous step; steps are listed in time order and
    // may share an instant.
    Duration at;
    ReadinessChange change;
    // Whether the orchestrator reports new state afterwards.
    bool observe;
};

// The first node is a bluetooth receiver and the active target is the second node, so a category
// taken from any node other than the active one would show in the results.
DeviceGraphResult readinessGraph(const std::string& targetID, const std::string& connectionType) {
    DeviceGraphResult graph;
    DeviceGraphNode receiver;
    receiver.id = "receiver:1";
    receiver.connectionType = "bluetooth";
    DeviceGraphNode target;
    target.id = targetID;
    target.connectionType = connectionType;
    graph.nodes = {receiver, target};
    graph.activeTargetID = targetID;
    return graph;
}

} // namespace

class AppDelegateReadinessTest : public AppDelegateFixture {
protected:
    // Start-up's order: the spans open before the application state exists, tracking after.
    // Each call starts a new launch over a new recorder.
    void startUp() {
        endWaitingCalls();
        observability = std::make_shared<RecordingObservabilityClient>();
        // The delegate starts without state, so the spans open while nothing can yet be observed;
        // the state is attached only afterwards.
        makeDelegate(false);
        delegate->openDeviceReadinessSpans();
        makeState();
        delegate->setAppState(state);
        // Tracking comes last: it arms the two timers, which every case reads back before its
        // steps run.
        delegate->startDeviceReadinessTracking();
    }

    void apply(ReadinessChange change) {
        switch (change) {
        case ReadinessChange::none: break;
        case ReadinessChange::connect:
            // A unifyingReceiver target gives the receiver connection category seen in the
            // transcripts.
            orchestrator().setDeviceGraph(readinessGraph("target:1", "unifyingReceiver"));
            // The device's active target must match the graph's node for the category to come from
            // it.
            device().setActiveGraphTargetID("target:1");
            device().setIsConnected(true);
            break;
        // First data is reported only once connected: in 'discovery after its time-out' a level
        // set at 1 s succeeds only at 5 s, with the connection.
        case ReadinessChange::firstData: device().setBatteryPercent(80); break;
        case ReadinessChange::capabilities:
            // Two capabilities fall in the one_to_three bucket; both load states are marked loaded
            // alongside the list.
            device().setActiveDeviceCapabilities(std::vector<DeviceCapabilityInfo>(2));
            device().setDpiCapabilityLoadState(DeviceCapabilityLoadState::loaded);
            device().setPollingCapabilityLoadState(DeviceCapabilityLoadState::loaded);
            break;
        case ReadinessChange::disconnect: device().setIsConnected(false); break;
        }
    }

    // Runs the steps from the start-up instant and returns what reached the client, each group
    // under the step's time in milliseconds; captures carry their properties.
    std::vector<std::string> run(const std::vector<ReadinessStep>& steps) {
        std::vector<std::string> transcript;
        // Starting past the start-up lines keeps only what the steps produce; the n-th 'capture '
        // log line is paired with the n-th capture.
        size_t logged = observability->log.size();
        size_t captured = observability->captures.size();
        for (const auto& step : steps) {
            // Moves the clock to the step's instant; a step at the same instant as the previous
            // one advances by zero.
            advance(delegate->startupStartedAt() + step.at - clock.now());
            apply(step.change);
            // Unobserved changes report nothing themselves; in 'stages reached together' the three
            // changes at 700 ms are reported by the last step's single observation.
            if (step.observe) delegate->recordDeviceObservation();
            // drain runs due timer tasks as well as queued work, so time-outs and span finishes
            // appear under the step that crossed their instant.
            drain();
            // A step that logs nothing adds no heading, which is why '@2999' never appears in an
            // expected transcript.
            if (logged == observability->log.size()) continue;
            transcript.push_back(
                fmt::format("@{}", std::chrono::duration_cast<std::chrono::milliseconds>(step.at).count()));
            for (; logged < observability->log.size(); ++logged) {
                auto line = observability->log[logged];
                if (line.starts_with("capture ")) {
                    for (const auto& [key, value] : observability->captures[captured++].properties) {
                        line += fmt::format(" {}={}", rawValue(key), testing::analyticsValueText(value));
                    }
                }
                transcript.push_back(line);
            }
        }
        return transcript;
    }
};

TEST_F(AppDelegateReadinessTest, ReportsEachStageOnceWithTimeOutsAndTheSpanDeadline) {
    using C = ReadinessChange;
    const struct {
        const char* name;
        std::vector<ReadinessStep> steps;
        std::vector<std::string> expected;
        // Still held at the end; else gone, cancelled by the last observation or ended after firing.
        bool timersRunningAtEnd;
        // True only when the first timer tasks end cancelled, which the cases show happens once
        // every stage is reached; timers that fired leave tasks neither held nor cancelled.
        bool timersCancelled;
    } cases[] = {
        {"stages reached in order within 3 s stop both timers",
         {{1s, C::connect, true}, {2s, C::firstData, true}, {2500ms, C::capabilities, true}, {2999ms, C::none, false}},
         {"@1000", "span.finish device.discovery succeeded",
          "capture device_discovery_completed duration_ms=1000 outcome=succeeded connection_category=receiver",
          "breadcrumb device_connected receiver",
          "capture device_connection_changed outcome=connected connection_category=receiver", "@2000",
          "span.finish device.first_data succeeded",
          "capture device_first_data_ready duration_ms=2000 outcome=succeeded connection_category=receiver", "@2500",
          "span.finish device.capabilities succeeded",
          "capture device_capabilities_loaded duration_ms=2500 outcome=succeeded capability_bucket=one_to_three"},
         false,
         true},
        {"stages reached together",
         {{700ms, C::connect, false},
          {700ms, C::firstData, false},
          {700ms, C::capabilities, true},
          {2999ms, C::none, false}},
         {"@700", "span.finish device.discovery succeeded",
          "capture device_discovery_completed duration_ms=700 outcome=succeeded connection_category=receiver",
          "breadcrumb device_connected receiver",
          "capture device_connection_changed outcome=connected connection_category=receiver",
          "span.finish device.first_data succeeded",
          "capture device_first_data_ready duration_ms=700 outcome=succeeded connection_category=receiver",
          "span.finish device.capabilities succeeded",
          "capture device_capabilities_loaded duration_ms=700 outcome=succeeded capability_bucket=one_to_three"},
         false,
         true},
        {"no mouse: time-outs at 3 s, spans closed at 30 s, no connection event",
         {{2999ms, C::none, false},
          {3s, C::none, false},
          {29999ms, C::none, false},
          {30s, C::none, false},
          {60s, C::none, false}},
         {"@3000", "breadcrumb device_probe_timed_out discovery",
          "capture device_discovery_completed duration_ms=3000 outcome=timed_out connection_category=unavailable",
          "breadcrumb device_probe_timed_out first_data",
          "capture device_first_data_ready duration_ms=3000 outcome=timed_out connection_category=unavailable",
          "breadcrumb device_probe_timed_out capabilities",
          "capture device_capabilities_loaded duration_ms=3000 outcome=timed_out capability_bucket=none", "@30000",
          "span.finish device.discovery timed_out", "span.finish device.first_data timed_out",
          "span.finish device.capabilities timed_out"},
         false,
         false},
        {"discovery after its time-out reports both outcomes; only waiting stages time out",
         {{1s, C::firstData, true}, {3s, C::none, false}, {5s, C::connect, true}, {30s, C::none, false}},
         {"@1000", "breadcrumb device_disconnected unavailable",
          "capture device_connection_changed outcome=disconnected connection_category=unavailable", "@3000",
          "breadcrumb device_probe_timed_out discovery",
          "capture device_discovery_completed duration_ms=3000 outcome=timed_out connection_category=unavailable",
          "breadcrumb device_probe_timed_out first_data",
          "capture device_first_data_ready duration_ms=3000 outcome=timed_out connection_category=unavailable",
          "breadcrumb device_probe_timed_out capabilities",
          "capture device_capabilities_loaded duration_ms=3000 outcome=timed_out capability_bucket=none", "@5000",
          "span.finish device.discovery succeeded",
          "capture device_discovery_completed duration_ms=5000 outcome=succeeded connection_category=receiver",
          "breadcrumb device_connected receiver",
          "capture device_connection_changed outcome=connected connection_category=receiver",
          "span.finish device.first_data succeeded",
          "capture device_first_data_ready duration_ms=5000 outcome=succeeded connection_category=receiver", "@30000",
          "span.finish device.capabilities timed_out"},
         false,
         false},
        {"a connection change is reported each time, an unchanged one not",
         {{1s, C::connect, true},
          {1500ms, C::none, true},
          {2s, C::disconnect, true},
          {2200ms, C::none, true},
          {2500ms, C::connect, true}},
         {"@1000", "span.finish device.discovery succeeded",
          "capture device_discovery_completed duration_ms=1000 outcome=succeeded connection_category=receiver",
          "breadcrumb device_connected receiver",
          "capture device_connection_changed outcome=connected connection_category=receiver", "@2000",
          "breadcrumb device_disconnected unavailable",
          "capture device_connection_changed outcome=disconnected connection_category=unavailable", "@2500",
          "breadcrumb device_connected receiver",
          "capture device_connection_changed outcome=connected connection_category=receiver"},
         true,
         false},
        {"stages reached after the deadline send their event but have no span left",
         {{3s, C::none, false},
          {30s, C::none, false},
          {31s, C::connect, false},
          {31s, C::firstData, false},
          {31s, C::capabilities, true}},
         {"@3000", "breadcrumb device_probe_timed_out discovery",
          "capture device_discovery_completed duration_ms=3000 outcome=timed_out connection_category=unavailable",
          "breadcrumb device_probe_timed_out first_data",
          "capture device_first_data_ready duration_ms=3000 outcome=timed_out connection_category=unavailable",
          "breadcrumb device_probe_timed_out capabilities",
          "capture device_capabilities_loaded duration_ms=3000 outcome=timed_out capability_bucket=none", "@30000",
          "span.finish device.discovery timed_out", "span.finish device.first_data timed_out",
          "span.finish device.capabilities timed_out", "@31000",
          "capture device_discovery_completed duration_ms=31000 outcome=succeeded connection_category=receiver",
          "breadcrumb device_connected receiver",
          "capture device_connection_changed outcome=connected connection_category=receiver",
          "capture device_first_data_ready duration_ms=31000 outcome=succeeded connection_category=receiver",
          "capture device_capabilities_loaded duration_ms=31000 outcome=succeeded capability_bucket=one_to_three"},
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startUp();
        // Drops the start-up lines: only the three spans open, and nothing else happens before the first step.
        ASSERT_EQ(observability->log,
                  (std::vector<std::string>{"span.start device.discovery", "span.start device.first_data",
                                            "span.start device.capabilities"}));
        // Copies of the armed tasks, kept so their cancellation can be checked after the delegate
        // has dropped them.
        const auto timeoutTask = delegate->deviceReadinessTimeoutTask();
        const auto deadlineTask = delegate->deviceReadinessSpanDeadlineTask();
        ASSERT_TRUE(timeoutTask && deadlineTask);
        EXPECT_EQ(run(c.steps), c.expected);
        EXPECT_EQ(observability->unsanitizedCaptures, 0);
        // Both timers are still held only in the connection-change case, which stops before 3 s
        // with capabilities never loaded.
        EXPECT_EQ(delegate->deviceReadinessTimeoutTask().has_value(), c.timersRunningAtEnd);
        EXPECT_EQ(delegate->deviceReadinessSpanDeadlineTask().has_value(), c.timersRunningAtEnd);
        EXPECT_EQ(timeoutTask->task.isCancelled(), c.timersCancelled);
        EXPECT_EQ(deadlineTask->task.isCancelled(), c.timersCancelled);
        // In every case the spans are held exactly as long as the timers are.
        EXPECT_EQ(delegate->deviceDiscoverySpan().has_value() || delegate->deviceFirstDataSpan().has_value() ||
                      delegate->deviceCapabilitiesSpan().has_value(),
                  c.timersRunningAtEnd);
    }
}

// As the cases show, a disconnected device is unavailable. For the active node, a type mentioning
// bluetooth in any letter case wins over one mentioning a receiver, a receiver type gives
// receiver, and a bare USB gives usb_receiver. Anything else, or a missing graph, active id or
// matching node, gives unknown.
TEST_F(AppDelegateReadinessTest, NamesTheConnectionCategoryFromTheActiveGraphNode) {
    const struct {
        const char* name;
        bool connected;
        std::optional<std::string> activeTargetID;
        std::optional<DeviceGraphResult> graph;
        const char* expected;
    } cases[] = {
        {"disconnected", false, "target:1", readinessGraph("target:1", "bluetooth"), "unavailable"},
        {"bluetooth whatever else it holds", true, "target:1", readinessGraph("target:1", "USB-Bluetooth-Receiver"),
         "bluetooth"},
        {"usb and receiver in any case", true, "target:1", readinessGraph("target:1", "UsbReceiver"), "receiver"},
        {"unifying receiver", true, "target:1", readinessGraph("target:1", "unifyingReceiver"), "receiver"},
        {"usb only", true, "target:1", readinessGraph("target:1", "USB"), "usb_receiver"},
        {"other type", true, "target:1", readinessGraph("target:1", "unknown"), "unknown"},
        // The graph's first node is a bluetooth receiver: only the active id's node counts.
        {"no node with the active id", true, "target:9", readinessGraph("target:1", "usb"), "unknown"},
        {"no active id", true, std::nullopt, readinessGraph("target:1", "usb"), "unknown"},
        {"no graph", true, "target:1", std::nullopt, "unknown"},
    };
    // One delegate serves all cases; each case sets all three inputs, so none leaks into the next.
    makeDelegate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device().setIsConnected(c.connected);
        device().setActiveGraphTargetID(c.activeTargetID);
        orchestrator().setDeviceGraph(c.graph);
        EXPECT_EQ(delegate->deviceConnectionCategory(), c.expected);
    }
}

// Buckets from the cases: 0 is none, then 1 to 3, 4 to 7, and 8 and above.
TEST_F(AppDelegateReadinessTest, BucketsTheActiveCapabilityCount) {
    const struct {
        size_t count;
        const char* expected;
    } cases[] = {
        {0, "none"},          {1, "one_to_three"},  {3, "one_to_three"}, {4, "four_to_seven"},
        {6, "four_to_seven"}, {7, "four_to_seven"}, {8, "eight_plus"},   {20, "eight_plus"},
    };
    makeDelegate();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        device().setActiveDeviceCapabilities(std::vector<DeviceCapabilityInfo>(c.count));
        EXPECT_EQ(delegate->deviceCapabilityBucket(), c.expected);
    }
}

TEST_F(AppDelegateReadinessTest, TimersOfADelegateThatIsGoneDoNothing) {
    startUp();
    const std::weak_ptr<AppDelegate> weak = delegate;
    delegate.reset();
    // The weak pointer expiring shows that nothing else, timer tasks included, keeps the delegate
    // alive.
    EXPECT_TRUE(weak.expired());
    // 31 s passes both the 3 s time-out and the 30 s deadline, yet the log keeps only the start-up
    // span lines.
    advance(31s);
    EXPECT_EQ(observability->log,
              (std::vector<std::string>{"span.start device.discovery", "span.start device.first_data",
                                        "span.start device.capabilities"}));
}

TEST_F(AppDelegateReadinessTest, RestartingTheTrackingCancelsTheEarlierTimers) {
    startUp();
    const auto firstTimeout = delegate->deviceReadinessTimeoutTask();
    const auto firstDeadline = delegate->deviceReadinessSpanDeadlineTask();
    // Restarting at 2 s cancels the first pair of tasks and arms new ones, so the time-out now
    // falls 3 s later, at 5 s.
    advance(2s);
    delegate->startDeviceReadinessTracking();
    EXPECT_TRUE(firstTimeout->task.isCancelled());
    EXPECT_TRUE(firstDeadline->task.isCancelled());
    EXPECT_NE(delegate->deviceReadinessTimeoutTask(), firstTimeout);

    // Just before the new time-out nothing has been captured, so the old 3 s time-out did not
    // fire.
    advance(2999ms);
    EXPECT_EQ(observability->captures.size(), 0u);
    advance(1ms);
    const auto timedOut = observability->capturesOf(KorvelAnalyticsEventName::deviceDiscoveryCompleted);
    ASSERT_EQ(timedOut.size(), 1u);
    // Durations still count from startupStartedAt: 2 s plus 3 s gives 5000 ms, not 3000.
    EXPECT_EQ(timedOut[0].at(KorvelAnalyticsProperty::durationMilliseconds), KorvelAnalyticsValue::milliseconds(5000));
    // One timed-out capture per stage, three in all.
    EXPECT_EQ(observability->captures.size(), 3u);
}

// The timers' clock fired, but their tasks have not run yet when the last stage is reached.
TEST_F(AppDelegateReadinessTest, AnObservationThatReachesEveryStageDropsATimeOutAlreadyDue) {
    startUp();
    // Draining first runs the start-up work, so only the timers stay pending.
    drain();
    // Jumps the clock past both deadlines without draining, so both timer tasks are due but have
    // not run.
    clock.advanceTo(delegate->startupStartedAt() + 30s);
    apply(ReadinessChange::connect);
    apply(ReadinessChange::firstData);
    apply(ReadinessChange::capabilities);
    // This observation reaches all three stages before the due tasks run, so the drain that
    // follows must drop their time-outs.
    delegate->recordDeviceObservation();
    drain();
    EXPECT_EQ(observability->capturesOf(KorvelAnalyticsEventName::deviceDiscoveryCompleted).size(), 1u);
    EXPECT_EQ(observability->capturesOf(KorvelAnalyticsEventName::deviceFirstDataReady).size(), 1u);
    EXPECT_EQ(observability->capturesOf(KorvelAnalyticsEventName::deviceCapabilitiesLoaded).size(), 1u);
    // Only success captures and no timed-out span finish: the due time-out was discarded, not
    // merely reported late.
    EXPECT_FALSE(delegate->didCaptureDeviceDiscoveryTimeout());
    EXPECT_EQ(
        std::count(observability->log.begin(), observability->log.end(), "span.finish device.discovery timed_out"), 0);
}

} // namespace korvel::app_delegate_readiness_test
