// Capability hydration: the announcement and the two stages, the waits for them, the completion
// events and what stop does to them, over a scripted mouse whose every read is refused, and over
// a simulated mouse on a receiver.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "concurrency/Actor.h"
#include "hid/HIDError.h"
#include "platform/log/CapturingLogSink.h"
#include "sim/SimulatedMouse.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeOperationTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvel::device_runtime_hydration_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::longReport;

// Positions the scripted mouse is adopted with in SetUp; each request carries the feature index in
// byte 2, which the responder, isTelemetryRead and featureIndexes all read back.
constexpr uint8_t dpiIndex = 3;
constexpr uint8_t rateIndex = 4;
constexpr uint8_t shiftIndex = 5;
constexpr uint8_t hiResIndex = 6;
constexpr uint8_t controlsIndex = 7;

// The core stage's telemetry read (current DPI, current rate), as opposed to the capability loads.
bool isTelemetryRead(const HIDReport& request) {
    // Byte 3 holds the function number in its high nibble; the low nibble is dropped, so 0x2A and
    // 0x20 both give function 2.
    const int function = request[3] >> 4;
    // Example: index 3 with byte 3 at 0x20 is a telemetry read, while index 3 with 0x10 is a
    // capability load and can be held or recorded.
    return (request[2] == dpiIndex && function == 2) || (request[2] == rateIndex && function == 1);
}

// Passes every request on to `inner`; while held, the next capability-load request waits until
// released.
class HoldingHIDDeviceHandle final : public HIDDeviceHandle {
public:
    explicit HoldingHIDDeviceHandle(std::shared_ptr<HIDDeviceHandle> inner) : inner_(std::move(inner)) {}

    // Each hold arms exactly one gate; the next non-telemetry sendReport takes it, so only that
    // one request parks.
    void hold() {
        auto [stream, continuation] = AsyncStream<std::monostate>::make();
        gate_ = std::make_shared<AsyncStream<std::monostate>>(std::move(stream));
        release_.emplace(std::move(continuation));
    }
    void release() {
        // Finishing the continuation ends the stream, which resumes the parked next(); the reset
        // makes a second release, or a release with no hold, do nothing.
        if (release_) release_->finish();
        release_.reset();
    }
    // Counts requests suspended in the gate, so tests can assert a load is parked before they
    // supersede or stop.
    bool isHoldingARequest() const { return waiting_ > 0; }

    using HIDDeviceHandle::sendReport;
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override {
        // std::exchange clears gate_ as the request takes it, so later requests pass straight
        // through; telemetry reads never take the gate, so the core stage can finish while a
        // capability load stays parked.
        if (auto gate = isTelemetryRead(report) ? nullptr : std::exchange(gate_, nullptr)) {
            ++waiting_;
            // The value is ignored; only the resumption matters.
            const auto released = co_await gate->next();
            (void)released;
            --waiting_;
        }
        // Forwarded only after any gate, with the caller's original timeout.
        auto reply = co_await inner_->sendReport(std::move(report), timeout);
        co_return reply;
    }
    HIDInputReportStream inputReports() override { return inner_->inputReports(); }
    void close() override { inner_->close(); }

private:
    std::shared_ptr<HIDDeviceHandle> inner_;
    std::shared_ptr<AsyncStream<std::monostate>> gate_;
    std::optional<AsyncStream<std::monostate>::Continuation> release_;
    int waiting_ = 0;
};

// A Bluetooth mouse adopted directly with DPI, report rate, SmartShift, hi-res wheel and controls,
// that refuses every read: each load sends its first request, logs the refusal and goes on.
// `onRequest` runs as a load's request reaches the mouse, with the request's feature index; the
// telemetry reads are left out of both.
class HydrationTest : public testing::ScriptedRuntimeTest {
public:
    // Built at fixture construction around the scripted device, so it survives the repeated SetUp
    // calls in the looped tests and keeps any hold across them.
    std::shared_ptr<HoldingHIDDeviceHandle> holding = std::make_shared<HoldingHIDDeviceHandle>(device);
    // SetUp does not clear this, so looped tests clear it after each SetUp.
    std::vector<uint8_t> featureIndexes; // of every request, in order
    // Called synchronously inside the responder, before the refusal is returned, so anything it
    // supersedes happens while that read is still in flight.
    std::function<void(uint8_t)> onRequest;

    void SetUp() override {
        // Adopts through the holding wrapper, so every request the runtime sends passes the gate
        // first.
        testing::adoptDirectTarget(runtime, holding,
                                   {{0x2201, dpiIndex},
                                    {0x8060, rateIndex},
                                    {0x2110, shiftIndex},
                                    {0x2121, hiResIndex},
                                    {0x1B04, controlsIndex}});
        // Both branches send the same refusal; they differ only in the bookkeeping.
        device->respondWith([this](const HIDReport& request) {
            if (isTelemetryRead(request)) return longReport({0x11, 0xFF, 0xFF, request[2], request[3], 0x05});
            featureIndexes.push_back(request[2]);
            if (onRequest) onRequest(request[2]);
            return longReport({0x11, 0xFF, 0xFF, request[2], request[3], 0x05});
        });
    }

    // The core stage starts the periodic refresh, whose sleep would outlive the test.
    void TearDown() override { h.run(runtime.stopMonitoring()); }

    // Precondition: the target has an active device reference; the superseded-core-stage test
    // captures this before it may reset the reference.
    AdoptionDeviceReference adoptedDevice() {
        return AdoptionDeviceReference::hid(*Peer::target(runtime).activeDeviceRef);
    }
    // The core stage as the committing operation runs it, on the runtime, as a task of its own; by
    // default for the present target.
    Task<void> startCoreStage(int64_t hydrationGeneration, std::optional<int64_t> discoveryGeneration = std::nullopt,
                              std::optional<AdoptionDeviceReference> device = std::nullopt) {
        // The defaults are read when the call is made, so a test that supersedes first must pass
        // the generation and device it captured before.
        auto stage = runtime.startCapabilityHydration(discoveryGeneration.value_or(Peer::discoveryGeneration(runtime)),
                                                      device ? *device : adoptedDevice(), hydrationGeneration);
        // runOn moves the stage onto the runtime's executor; the returned task lets the caller
        // check isFinished after a drain.
        return spawnTask(h.platform.io.get_executor(), runOn(runtime.executor(), std::move(stage)));
    }
    // Spawned as a task rather than run to completion, so a test can check or cancel it while it
    // waits.
    Task<void> startWaiter() { return spawnTask(h.platform.io.get_executor(), runtime.waitForCapabilityHydration()); }
    // One whole hydration, announced as the adoption commit announces it.
    void hydrate() {
        // With every read refused, the optional stage sends its five loads and ends, so each call
        // adds exactly one completion.
        const auto generation = runtime.prepareCapabilityHydration();
        auto core = startCoreStage(generation);
        h.drain();
        // A failed ASSERT here returns from hydrate only; the test goes on.
        ASSERT_TRUE(core.isFinished());
        h.run(runtime.waitForCapabilityHydration());
    }
    AsyncStream<int64_t> subscribe() { return h.run(runtime.capabilityHydrationEvents()); }
    std::optional<int64_t> nextEvent(AsyncStream<int64_t>& stream) { return h.run(stream.next()); }
};

// Capability-load order with no interference: DPI list, rate list, SmartShift, hi-res wheel,
// controls.
const std::vector<uint8_t> everyLoad = {dpiIndex, rateIndex, shiftIndex, hiResIndex, controlsIndex};

TEST_F(HydrationTest, AWaiterFromBetweenCommitAndCoreStageWaitsForTheWholeHydration) {
    auto events = subscribe();
    // Announced, but no core stage yet, so a waiter started now must block.
    const auto generation = runtime.prepareCapabilityHydration();
    auto waiter = startWaiter();
    h.drain();
    EXPECT_FALSE(waiter.isFinished());

    // The optional stage parks in its first read: the placeholder has ended, the waiter waits on.
    holding->hold();
    // Its telemetry read is not gated, so the core stage ends even though the first load is held.
    auto core = startCoreStage(generation);
    h.drain();
    EXPECT_TRUE(core.isFinished());
    EXPECT_TRUE(holding->isHoldingARequest());
    // The announcement is released when the core stage ends, but the waiter is tied to the
    // optional stage.
    EXPECT_EQ(Peer::capabilityHydrationPendingGeneration(runtime), std::nullopt);
    EXPECT_FALSE(waiter.isFinished());

    // Created after the core stage logged its own line, so only the optional stage's line is
    // captured, which is why exactly one line is expected.
    CapturingLogSink log;
    holding->release();
    h.drain();
    EXPECT_TRUE(waiter.isFinished());
    EXPECT_EQ(featureIndexes, everyLoad);
    // The first completion since construction, so the count is 1.
    EXPECT_EQ(nextEvent(events), 1);
    const auto lines = log.linesOf("DeviceRuntime.AdoptionHydration");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].subsystem, "com.velkarin.korvel");
    EXPECT_EQ(lines[0].message, "Optional capabilities ready duration_ms=0");
}

TEST_F(HydrationTest, ASupersededCoreStageReleasesOnlyItsOwnAnnouncement) {
    const struct {
        const char* name;
        std::function<void(HydrationTest&)> supersede; // before the core stage starts
        bool newerAnnouncement;                        // the supersession announced another hydration
    } cases[] = {
        {"discovery generation moved", [](HydrationTest& t) { t.runtime.advanceDiscoveryGeneration(); }, false},
        {"another active device",
         [](HydrationTest& t) { Peer::target(t.runtime).activeDeviceRef = testing::makeDeviceRef(); }, false},
        {"no active device", [](HydrationTest& t) { Peer::target(t.runtime).activeDeviceRef.reset(); }, false},
        {"newer adoption announced its own",
         [](HydrationTest& t) {
             t.runtime.advanceDiscoveryGeneration();
             t.runtime.prepareCapabilityHydration();
         },
         true},
    };
    // SetUp runs again per case to re-adopt the target; TearDown's stopMonitoring runs only once,
    // after the last case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        featureIndexes.clear();
        CapturingLogSink log;
        // Generation, discovery generation and device are captured before the supersession so the
        // core stage runs with the values of its own, now stale, commit.
        const auto generation = runtime.prepareCapabilityHydration();
        const auto discoveryGeneration = Peer::discoveryGeneration(runtime);
        const auto committedDevice = adoptedDevice();
        auto waiter = startWaiter();
        h.drain();
        c.supersede(*this);
        // In the newer-announcement case this is the newer hydration's generation, which the stale
        // core stage must leave alone.
        const auto pendingBefore = Peer::capabilityHydrationPendingGeneration(runtime);

        auto core = startCoreStage(generation, discoveryGeneration, committedDevice);
        h.drain();

        EXPECT_TRUE(core.isFinished());
        // A superseded core stage sends no capability load at all.
        EXPECT_TRUE(featureIndexes.empty());
        EXPECT_TRUE(log.linesOf("DeviceRuntime.AdoptionHydration").empty());
        EXPECT_EQ(Peer::capabilityHydrationCompletionGeneration(runtime), 0);
        if (c.newerAnnouncement) {
            EXPECT_EQ(Peer::capabilityHydrationPendingGeneration(runtime), pendingBefore);
            EXPECT_FALSE(waiter.isFinished()); // now waiting for the newer hydration
            // Ends the newer hydration so the waiter can finish and the next case starts with
            // nothing pending.
            runtime.cancelCapabilityHydration();
            h.drain();
        } else {
            EXPECT_EQ(Peer::capabilityHydrationPendingGeneration(runtime), std::nullopt);
            EXPECT_FALSE(Peer::capabilityHydrationTask(runtime).has_value());
        }
        // Holds in every case: the stale stage either released the waiter's announcement or the
        // cancel ended the newer one.
        EXPECT_TRUE(waiter.isFinished());
    }
}

TEST_F(HydrationTest, ALateSubscriberGetsTheCountAtOnceAndEverySubscriberEveryCompletion) {
    auto early = subscribe();
    hydrate();
    hydrate();
    // Subscribed after two completions, so the first event each of these gets is the current
    // count, 2, not 1.
    auto late = subscribe();
    auto another = subscribe();
    hydrate();

    for (auto* stream : {&early}) {
        EXPECT_EQ(nextEvent(*stream), 1);
        EXPECT_EQ(nextEvent(*stream), 2);
        EXPECT_EQ(nextEvent(*stream), 3);
    }
    for (auto* stream : {&late, &another}) {
        EXPECT_EQ(nextEvent(*stream), 2);
        EXPECT_EQ(nextEvent(*stream), 3);
    }
    h.run(runtime.stopMonitoring());
    // The stop ends every stream once its queued events are read.
    for (auto* stream : {&early, &late, &another}) EXPECT_EQ(nextEvent(*stream), std::nullopt);
}

TEST_F(HydrationTest, AStreamTheConsumerEndsLeavesTheSubscribers) {
    {
        // Destroyed at the end of this block; the drain lets the runtime notice and drop the
        // subscriber.
        auto dropped = subscribe();
        EXPECT_EQ(Peer::capabilityHydrationSubscriberCount(runtime), 1u);
    }
    h.drain();
    EXPECT_EQ(Peer::capabilityHydrationSubscriberCount(runtime), 0u);
    auto kept = subscribe();
    hydrate();
    // The count is 1 because the dropped stream saw no completion and the count only grows with
    // completions.
    EXPECT_EQ(nextEvent(kept), 1);
}

TEST_F(HydrationTest, AnOptionalStageSupersededAtAnyStepSendsNoEvent) {
    const struct {
        const char* name;
        std::function<void(DeviceRuntime&)> supersede;
    } kinds[] = {
        {"a new announcement", [](DeviceRuntime& r) { r.prepareCapabilityHydration(); }},
        {"the discovery generation moved", [](DeviceRuntime& r) { r.advanceDiscoveryGeneration(); }},
        {"a cancel", [](DeviceRuntime& r) { r.cancelCapabilityHydration(); }},
    };
    const struct {
        const char* name;
        uint8_t during; // the read in flight when the stage is superseded
        std::vector<uint8_t> sent;
    } points[] = {
        {"DPI list", dpiIndex, {dpiIndex}},
        {"rate list", rateIndex, {dpiIndex, rateIndex}},
        // The two wheel reads go together: the supersession is noticed before the controls.
        {"SmartShift", shiftIndex, {dpiIndex, rateIndex, shiftIndex, hiResIndex}},
        {"hi-res wheel", hiResIndex, {dpiIndex, rateIndex, shiftIndex, hiResIndex}},
        {"controls", controlsIndex, everyLoad},
    };
    // Three kinds of supersession at five points make fifteen runs.
    for (const auto& kind : kinds) {
        for (const auto& point : points) {
            SCOPED_TRACE(std::string(kind.name) + " during " + point.name);
            SetUp();
            featureIndexes.clear();
            auto events = subscribe();
            CapturingLogSink log;
            onRequest = [&](uint8_t index) {
                if (index == point.during) kind.supersede(runtime);
            };
            const auto generation = runtime.prepareCapabilityHydration();
            auto core = startCoreStage(generation);
            h.drain();
            // Cleared before the loop's point and kind go out of scope, since the lambda holds
            // them by reference.
            onRequest = nullptr;

            EXPECT_TRUE(core.isFinished());
            // Each list is the loads sent up to and including the one in flight; the stage stops
            // after that read returns.
            EXPECT_EQ(featureIndexes, point.sent);
            EXPECT_EQ(Peer::capabilityHydrationCompletionGeneration(runtime), 0);
            EXPECT_FALSE(log.contains(LogLevel::info, "DeviceRuntime.AdoptionHydration",
                                      "Optional capabilities ready duration_ms=0"));
            // Cancel and stop leave nothing running for the next SetUp; the stop also ends the
            // stream, so a nullopt from it proves no event was queued.
            runtime.cancelCapabilityHydration();
            h.run(runtime.stopMonitoring());
            EXPECT_EQ(nextEvent(events), std::nullopt);
        }
    }
}

TEST_F(HydrationTest, AWaitEndsAtOnceOnItsCallersCancellation) {
    const struct {
        const char* name;
        std::function<void(HydrationTest&)> arrange;
    } cases[] = {
        {"announced, core stage not started", [](HydrationTest& t) { t.runtime.prepareCapabilityHydration(); }},
        {"optional stage parked in a read",
         [](HydrationTest& t) {
             t.holding->hold();
             const auto generation = t.runtime.prepareCapabilityHydration();
             t.startCoreStage(generation);
             t.h.drain();
             ASSERT_TRUE(t.holding->isHoldingARequest());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*this);
        auto waiter = startWaiter();
        h.drain();
        ASSERT_FALSE(waiter.isFinished());
        // Captured to show that cancelling the waiter leaves the hydration's generation alone.
        const auto generation = Peer::capabilityHydrationGeneration(runtime);

        waiter.cancel();
        h.drain();

        ASSERT_TRUE(waiter.isFinished());
        // A cancelled wait returns normally rather than throwing.
        EXPECT_NO_THROW(h.run(waiter.value()));
        // The hydration itself goes on.
        EXPECT_EQ(Peer::capabilityHydrationGeneration(runtime), generation);
        // Even in the first case, where no core stage has run, the runtime holds an unfinished
        // hydration task.
        ASSERT_TRUE(Peer::capabilityHydrationTask(runtime).has_value());
        EXPECT_FALSE(Peer::capabilityHydrationTask(runtime)->isFinished());
        // Unparks the held read, a no-op in the first case, and cancels the hydration so the next
        // case starts clean.
        holding->release();
        runtime.cancelCapabilityHydration();
        h.drain();
    }
}

TEST_F(HydrationTest, AWaitWithNothingToWaitForOrACancelledCallerReturnsAtOnce) {
    // No announcement was ever made, so there is nothing to wait for.
    h.run(runtime.waitForCapabilityHydration()); // never announced

    hydrate();
    h.run(runtime.waitForCapabilityHydration()); // the completed stage's task is still held

    runtime.prepareCapabilityHydration();
    auto waiter = startWaiter();
    // Cancelled before it first runs; it still finishes, and the announcement stays pending.
    waiter.cancel(); // before it first runs
    h.drain();
    EXPECT_TRUE(waiter.isFinished());
    EXPECT_TRUE(Peer::capabilityHydrationPendingGeneration(runtime).has_value());
}

TEST_F(HydrationTest, StopEndsTheHydrationItsWaitersAndEveryStream) {
    auto hydrationEvents = subscribe();
    auto inventoryEvents = h.run(runtime.deviceInventoryEvents());
    holding->hold();
    const auto generation = runtime.prepareCapabilityHydration();
    // The returned task is not kept; the test follows the stage through the holding wrapper
    // instead.
    startCoreStage(generation);
    h.drain();
    ASSERT_TRUE(holding->isHoldingARequest());
    auto waiter = startWaiter();
    h.drain();

    // Stops while a load is parked and a waiter is blocked.
    h.run(runtime.stopMonitoring());
    // Released after the stop, so the parked read returns only once the stop has taken effect.
    holding->release();
    h.drain();

    EXPECT_TRUE(waiter.isFinished());
    EXPECT_FALSE(Peer::capabilityHydrationTask(runtime).has_value());
    EXPECT_EQ(Peer::capabilityHydrationSubscriberCount(runtime), 0u);
    // No completion was counted, because the optional stage never reached its end.
    EXPECT_EQ(Peer::capabilityHydrationCompletionGeneration(runtime), 0);
    EXPECT_EQ(nextEvent(hydrationEvents), std::nullopt);
    // The core stage's readings were in before the stop; nothing comes after it.
    EXPECT_EQ(h.run(inventoryEvents.next()), 1);
    // After the core stage's one event, the stop ends the inventory stream.
    EXPECT_EQ(h.run(inventoryEvents.next()), std::nullopt);
}

// The default simulated mouse in slot 2 of a Unifying receiver, every feature of its table cached.
TEST(HydrationEndToEndTest, FillsTheCapabilitiesOfASimulatedMouse) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    testing::adoptInUnifyingSlot2(h, runtime, mouse);
    auto& target = Peer::target(runtime);
    const auto& features = mouse->profile().features;
    // Each feature's index is its position in the profile's table; for example, the third feature
    // gets index 2.
    for (std::size_t index = 0; index < features.size(); ++index)
        target.featureIndexCache[features[index].id] = static_cast<uint8_t>(index);
    target.isConnected = true;
    auto events = h.run(runtime.capabilityHydrationEvents());
    CapturingLogSink log;

    const auto generation = runtime.prepareCapabilityHydration();
    // The stage runs to completion directly rather than as a spawned task; the wait after it then
    // covers the optional stage.
    auto stage = runtime.startCapabilityHydration(Peer::discoveryGeneration(runtime),
                                                  AdoptionDeviceReference::hid(*target.activeDeviceRef), generation);
    h.run(runOn(runtime.executor(), std::move(stage)));
    h.run(runtime.waitForCapabilityHydration());

    EXPECT_EQ(h.run(events.next()), 1);
    EXPECT_TRUE(
        log.contains(LogLevel::info, "DeviceRuntime.AdoptionHydration", "Adoption core telemetry ready duration_ms=0"));
    // The mouse's 200...8000 range in steps of 50, its 1, 2, 4 and 8 ms report intervals, SmartShift
    // at 10 and hi-res reporting off.
    const auto dpi = h.run(runtime.dpiState());
    ASSERT_TRUE(dpi.supportedValues.has_value());
    // (8000 − 200) / 50 = 156 steps, plus the first value, gives 157.
    EXPECT_EQ(dpi.supportedValues->size(), 157u);
    EXPECT_EQ(dpi.supportedValues->front(), 200);
    EXPECT_EQ(dpi.supportedValues->back(), 8000);
    // Intervals of 1, 2, 4 and 8 ms give 1000, 500, 250 and 125 Hz, in that order.
    EXPECT_EQ(h.run(runtime.pollingRateState()).supportedHz, (std::vector<int64_t>{1000, 500, 250, 125}));
    const auto wheel = h.run(runtime.wheelState());
    EXPECT_EQ(wheel.currentMode, WheelModeSetting::smartShift);
    EXPECT_EQ(wheel.threshold, 10);
    EXPECT_EQ(wheel.supportedModes,
              (std::vector<WheelModeSetting>{WheelModeSetting::freeSpin, WheelModeSetting::smartShift,
                                             WheelModeSetting::ratcheted}));
    EXPECT_EQ(wheel.hiResScrollEnabled, false);
    EXPECT_EQ(wheel.scrollInverted, false);
    EXPECT_EQ(h.run(runtime.buttonMappingsSnapshot()).size(), mouse->profile().controls.size());
    // The core stage's telemetry read: the mouse's battery, DPI and 8 ms report interval.
    const auto snapshot = h.run(runtime.telemetrySnapshot());
    EXPECT_EQ(snapshot.batteryPercent, mouse->state().batteryPercent);
    EXPECT_EQ(snapshot.currentDPI, mouse->state().dpi);
    // The 8 ms interval is 1000 / 8 = 125 Hz.
    EXPECT_EQ(snapshot.pollingRateHz, 125);

    h.run(runtime.stopMonitoring()); // ends the periodic refresh the core stage started
}

} // namespace
} // namespace korvel::device_runtime_hydration_test
