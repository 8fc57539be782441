// Telemetry refresh: the stability filter, the back-off, the permission gate, results of a target
// that changed, cancellation, the periodic loop on the virtual clock, over a simulated mouse on a
// receiver.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "KorvelServices/TelemetryDiagnosticSample.h"
#include "platform/log/CapturingLogSink.h"
#include "sim/SimulatedMouse.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/InterceptingHIDDeviceHandle.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"

#include <gtest/gtest.h>

#include <chrono>

namespace korvel::device_runtime_telemetry_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using Status = BatteryStatus;
using std::nullopt;

// Tests DeviceRuntime's telemetry path at three levels: the static battery filter, the merge of
// one read into stored state, and whole refreshes over a simulated mouse adopted in receiver slot
// 2. The merge tests seed state through the test peer, call mergeTelemetryRefresh directly and
// read the result back through the async state getters that the harness runs. The refresh tests
// drive the runtime's coroutines on the harness's io loop and virtual clock. They use the
// intercepting handle's request count to see when reads happen, and its hooks to change the
// discovery generation or cancel mid-read, or to leave feature lookups unanswered. Back-off,
// diagnostic samples and runtimeError are checked after each step.
TEST(TelemetryBatteryFilter, BelievesADropOrAZeroOnlyFromAChargingSideOrErrorState) {
    // Each row gives the stored percent, the new reading, the reported status and what the filter
    // must return. In the rows, 80 to 31 while discharging is stored but 80 to 30 is kept at 80,
    // so a 49-point drop passes and a 50-point one does not. A rise such as 10 to 90 passes. 101
    // keeps the old value, -1 with nothing stored gives nullopt, and a missing reading keeps 80.
    const struct {
        std::optional<int64_t> previous;
        std::optional<int64_t> reading;
        std::optional<Status> status;
        // nullopt here means the filter stores nothing at all.
        std::optional<int64_t> stored;
    } cases[] = {
        {80, nullopt, Status::charging, 80},
        {80, 101, Status::charging, 80},
        {nullopt, -1, nullopt, nullopt},
        {nullopt, 0, nullopt, 0},
        {50, 0, Status::invalidBattery, 0},
        {50, 0, nullopt, 50},
        {50, 0, Status::discharging, 50},
        {20, 0, Status::charging, 20},
        {19, 0, nullopt, 0}, // a drop under 50 points
        {50, 0, Status::thermalError, 0},
        {80, 31, Status::discharging, 31},
        {80, 30, Status::discharging, 80},
        {80, 20, nullopt, 80},
        {80, 20, Status::charging, 20},
        {80, 20, Status::almostFull, 20},
        {80, 20, Status::charged, 20},
        {80, 20, Status::slowRecharge, 20},
        {10, 90, Status::discharging, 90},
    };
    for (const auto& c : cases) {
        // The -99 only marks a nullopt in the failure message; it never reaches the filter.
        EXPECT_EQ(DeviceRuntime::filterBatteryReading(c.previous, c.reading, c.status), c.stored)
            << c.previous.value_or(-99) << " -> " << c.reading.value_or(-99);
    }
}

// A telemetry read, as a table row spells it.
struct Read {
    // Every field defaults to empty, so a row names only what its read returned, and an unnamed
    // field means not read.
    std::optional<int> batteryPercent{};
    std::optional<BatteryStatus> batteryStatus{};
    std::optional<int> currentDPI{};
    std::optional<int> defaultDPI{};
    std::optional<int> pollingRateHz{};
    // Texts the read itself reported; the "use case texts first" row expects them ahead of the
    // merge's own rejection texts.
    std::vector<std::string> partialFailures{};

    // Copies the six fields into a DeviceSnapshot and leaves every other field of it at its
    // default.
    DeviceSnapshot snapshot() const {
        DeviceSnapshot read;
        read.batteryPercent = batteryPercent;
        read.batteryStatus = batteryStatus;
        read.currentDPI = currentDPI;
        read.defaultDPI = defaultDPI;
        read.pollingRateHz = pollingRateHz;
        read.partialFailures = partialFailures;
        return read;
    }
};

// A bare runtime with no adopted device; the tests work only on its stored state through the peer.
class TelemetryMergeTest : public ::testing::Test {
protected:
    testing::RuntimeHarness h;
    // Members initialise in declaration order, so h must stay above this line or make() would run
    // on an unconstructed harness.
    DeviceRuntime& runtime = h.make();
};

TEST_F(TelemetryMergeTest, KeepsReadingsOutsideTheAcceptedRangesOutOfTheState) {
    const std::string dpiText = TelemetryDiagnosticSample::dpiRejected;
    const std::string defaultText = TelemetryDiagnosticSample::defaultDPIRejected;
    const std::string rateText = TelemetryDiagnosticSample::pollingRateRejected;
    // Rows seed stored readings, merge a read, then check the stored state and the returned
    // failure texts. In the rows, DPI 50 and 25600 are taken, while 0, 49 and 25650 are rejected.
    // 1234 is rejected when nothing is stored but raises no text when it equals the stored value.
    // Default DPI 1010, 333 Hz and battery 101 are rejected, and 8000 Hz is taken.
    const struct {
        const char* name;
        Peer::Readings stored;
        Read read;
        Peer::Readings expected;
        std::vector<std::string> failures;
    } cases[] = {
        {"lowest and highest DPI",
         {.currentDPI = 800, .defaultDPI = 800},
         {.currentDPI = 50, .defaultDPI = 25600},
         {.currentDPI = 50, .defaultDPI = 25600},
         {}},
        {"DPI 0", {.currentDPI = 800}, {.currentDPI = 0}, {.currentDPI = 800}, {dpiText}},
        {"DPI 49", {.currentDPI = 800}, {.currentDPI = 49}, {.currentDPI = 800}, {dpiText}},
        {"DPI 1234", {}, {.currentDPI = 1234}, {}, {dpiText}},
        {"DPI 25650", {.currentDPI = 800}, {.currentDPI = 25650}, {.currentDPI = 800}, {dpiText}},
        {"DPI already stored", {.currentDPI = 1234}, {.currentDPI = 1234}, {.currentDPI = 1234}, {}},
        {"default DPI", {.defaultDPI = 1000}, {.defaultDPI = 1010}, {.defaultDPI = 1000}, {defaultText}},
        {"no DPI read", {.currentDPI = 800}, {}, {.currentDPI = 800}, {}},
        {"333 Hz", {.pollingRateHz = 1000}, {.pollingRateHz = 333}, {.pollingRateHz = 1000}, {rateText}},
        {"8000 Hz", {.pollingRateHz = 1000}, {.pollingRateHz = 8000}, {.pollingRateHz = 8000}, {}},
        {"battery 101",
         {.batteryPercent = 60},
         {.batteryPercent = 101},
         {.batteryPercent = 60},
         {TelemetryDiagnosticSample::batteryRejected}},
        {"battery drop",
         {.batteryPercent = 80},
         {.batteryPercent = 20, .batteryStatus = Status::discharging},
         {.batteryPercent = 80, .batteryStatus = Status::discharging},
         {TelemetryDiagnosticSample::batteryRejected}},
        {"use case texts first",
         {.currentDPI = 800},
         {.currentDPI = 49, .pollingRateHz = 333, .partialFailures = {"battery timed out"}},
         {.currentDPI = 800},
         {"battery timed out", dpiText, rateText}},
    };
    // One runtime serves every row, and rows such as "DPI 1234" expect no DPI after an earlier row
    // stored 800, so setReadings must replace fields a row leaves out.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer::setReadings(runtime, c.stored);
        EXPECT_EQ(runtime.mergeTelemetryRefresh(c.read.snapshot()), c.failures);
        const auto dpi = h.run(runtime.dpiState());
        EXPECT_EQ(dpi.currentDPI, c.expected.currentDPI);
        EXPECT_EQ(dpi.defaultDPI, c.expected.defaultDPI);
        EXPECT_EQ(h.run(runtime.pollingRateState()).currentHz, c.expected.pollingRateHz);
        const auto snapshot = h.run(runtime.telemetrySnapshot());
        EXPECT_EQ(snapshot.batteryPercent, c.expected.batteryPercent);
        // Only the presence of a battery status is compared, not its value.
        EXPECT_EQ(snapshot.batteryStatus.has_value(), c.expected.batteryStatus.has_value());
    }
}

TEST_F(TelemetryMergeTest, ClearsTheErrorOnlyForAConnectedTargetWithFeatures) {
    // The no-features text is built from the transport product ID set here, so the expected text
    // matches what the merge produces for this target.
    auto& target = Peer::target(runtime);
    target.activeTransportProductID = 0xC52B;
    target.productID = 0x4082;
    const std::string noFeatures = runtime.receiverNoFeaturesMessage(0xC52B);
    // Expected outcomes: the error clears only when the target is connected and has a cached
    // feature. Otherwise an empty error becomes the no-features text and an existing one stays.
    const struct {
        const char* name;
        bool connected;
        bool features;
        std::optional<std::string> before;
        std::optional<std::string> after;
    } cases[] = {
        {"connected with features", true, true, "old", nullopt},
        {"not connected, no error", false, true, nullopt, noFeatures},
        {"no features, no error", true, false, nullopt, noFeatures},
        {"not connected, an error", false, true, "old", "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.isConnected = c.connected;
        target.featureIndexCache.clear();
        // A single cache entry is enough to count as having features.
        if (c.features) target.featureIndexCache = {{0x1004, 3}};
        Peer::setReadings(runtime, {.runtimeError = c.before});
        // An empty read, so only the target's state decides what happens to runtimeError.
        runtime.mergeTelemetryRefresh({});
        EXPECT_EQ(h.run(runtime.telemetrySnapshot()).runtimeError, c.after);
    }
}

// The default simulated mouse in slot 2 of a Unifying receiver, adopted with its whole feature table.
class TelemetryRefreshTest : public ::testing::Test {
protected:
    testing::RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    // Shared so the adoption helper and the test both reach the same mouse, whose online state the
    // tests switch.
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    // Set in SetUp by the wrapping lambda; tests use it to count requests and install per-request
    // hooks.
    std::shared_ptr<testing::InterceptingHIDDeviceHandle> handle;

    void SetUp() override {
        // The helper passes the adopted base handle through this lambda, and the wrapper it
        // returns is the one the runtime uses, so every request goes through the intercepting
        // handle.
        testing::adoptInUnifyingSlot2(h, runtime, mouse, [this](std::shared_ptr<HIDDeviceHandle> base) {
            handle = std::make_shared<testing::InterceptingHIDDeviceHandle>(std::move(base));
            return handle;
        });
        // Marked connected with three feature indices copied from the profile. The dereference
        // assumes the profile lists each ID.
        auto& target = Peer::target(runtime);
        target.isConnected = true;
        for (const auto id : {0x1004, 0x2201, 0x8060})
            target.featureIndexCache[id] = *mouse->profile().featureIndex(id);
        // The recovery tests below clear this flag so that the refresh looks features up again.
        target.featureIndexCacheIsAuthoritative = true;
    }

    // Runs one refresh to completion on the harness before returning.
    void refresh() { h.run(runtime.refreshTelemetry()); }
    DeviceSnapshotResult snapshot() { return h.run(runtime.telemetrySnapshot()); }
    // Runs the loop and the HID thread until neither has anything left to do.
    void settle() {
        // A HID completion can post new handlers and a handler can start new HID work, so both
        // sides are pumped until a poll runs nothing.
        for (;;) {
            h.platform.syncHIDThread();
            // io_context::poll does nothing once the context has stopped, so it is restarted
            // before every poll.
            h.platform.io.restart();
            if (h.platform.io.poll() == 0) break;
        }
    }
    // Moving the virtual clock makes due timers ready, and settle then runs them and everything
    // they start.
    void advance(std::chrono::milliseconds by) {
        h.platform.clock.advance(by);
        settle();
    }
};

TEST_F(TelemetryRefreshTest, StoresTheMouseReadingsAndClearsTheError) {
    // A stale error is seeded so the test can see the successful read clear it.
    Peer::setReadings(runtime, {.runtimeError = "old"});
    refresh();
    const auto state = snapshot();
    EXPECT_EQ(state.batteryPercent, 80);
    EXPECT_EQ(state.currentDPI, 1000);
    EXPECT_EQ(state.pollingRateHz, 125);
    EXPECT_EQ(state.runtimeError, nullopt);
    // One diagnostic sample is recorded per refresh.
    ASSERT_EQ(state.telemetryDiagnostics.size(), 1u);
    EXPECT_EQ(state.telemetryDiagnostics[0].quality, TelemetryDiagnosticSample::stable);
    // Success leaves the back-off at its default value.
    EXPECT_EQ(Peer::backoff(runtime), RefreshBackoff{});
}

TEST_F(TelemetryRefreshTest, ConsecutiveFailuresGrowTheIntervalAndASuccessResetsIt) {
    CapturingLogSink log;
    mouse->setOnline(false);
    // The first two failures keep 5 s, then the interval triples (5 to 15 to 45) and is capped at
    // 60 instead of 135.
    const int64_t intervals[] = {5, 5, 15, 45, 60, 60};
    std::vector<std::string> lines;
    for (const auto expected : intervals) {
        refresh();
        EXPECT_EQ(Peer::backoff(runtime).currentIntervalSeconds, expected);
    }
    EXPECT_EQ(Peer::backoff(runtime).consecutiveErrors, 6);
    const auto state = snapshot();
    ASSERT_TRUE(state.runtimeError);
    ASSERT_EQ(state.telemetryDiagnostics.size(), 6u);
    EXPECT_EQ(state.telemetryDiagnostics.back().errorClass, "HIDPP10ErrorResponse");
    EXPECT_EQ(state.telemetryDiagnostics.back().errorMessage, state.runtimeError);
    const std::string& text = *state.runtimeError;
    // Only this component's lines that start with "Telemetry" are compared below.
    for (const auto& line : log.linesOf("DeviceRuntime")) {
        if (line.message.starts_with("Telemetry")) lines.push_back(line.message);
    }
    // The first two failures log a running count; from the third on, the line gives the new
    // back-off instead.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Telemetry failed #1: " + text,
                         "Telemetry failed #2: " + text,
                         "Telemetry failed; backoff=15s: " + text,
                         "Telemetry failed; backoff=45s: " + text,
                         "Telemetry failed; backoff=60s: " + text,
                         "Telemetry failed; backoff=60s: " + text,
                     }));

    // A read of a target that is not connected does not count as recovered.
    mouse->setOnline(true);
    // The read itself succeeds with the mouse online, yet with the target disconnected the
    // back-off and the error both stay as they were.
    Peer::target(runtime).isConnected = false;
    refresh();
    EXPECT_EQ(Peer::backoff(runtime).currentIntervalSeconds, 60);
    EXPECT_EQ(snapshot().runtimeError, text);

    Peer::target(runtime).isConnected = true;
    // Cleared so that the recovery line can only come from this refresh.
    log.clear();
    refresh();
    EXPECT_EQ(Peer::backoff(runtime), RefreshBackoff{});
    EXPECT_EQ(snapshot().runtimeError, nullopt);
    // The recovery line reports the six failures that came before it.
    EXPECT_TRUE(log.contains(LogLevel::info, "DeviceRuntime", "Telemetry recovered after 6 failures"));
}

TEST_F(TelemetryRefreshTest, WithoutInputMonitoringForgetsTheCapabilitiesAndLeavesTheBackoff) {
    const struct {
        HIDAccessChecking::HIDAccessType access;
        std::string text;
    } cases[] = {
        {HIDAccessChecking::HIDAccessType::denied, RuntimeErrorMessages::inputMonitoringNotEnabled()},
        // No Logitech node to check: the text says so, not that access is missing.
        {HIDAccessChecking::HIDAccessType::unknown, RuntimeErrorMessages::noDeviceConnected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Preflight fails, so the runtime checks the HID access type, and each row sets a
        // different one.
        h.access->listenPreflight = false;
        h.access->hidAccess = c.access;
        // Readings, capability lists, the polling mask and button mappings are all seeded so the
        // test can see each one forgotten.
        Peer::setReadings(runtime, {.batteryPercent = 50,
                                    .currentDPI = 800,
                                    .pollingRateHz = 1000,
                                    .dpiList = std::vector<int64_t>{400, 800},
                                    .pollingRateList = std::vector<int64_t>{125, 1000},
                                    .wheelModeList = std::vector<WheelModeSetting>{WheelModeSetting::ratcheted}});
        Peer::supportedPollingMask(runtime) = 0x0F;
        Peer::buttonMappings(runtime) = {ButtonInfo{}};
        // A non-default back-off, so the assertion below shows it is neither advanced nor reset.
        Peer::backoff(runtime) = RefreshBackoff{.consecutiveErrors = 3, .currentIntervalSeconds = 15};
        Peer::receiverFeatureRecoveryFailureCount(runtime) = 2;
        Peer::receiverFeatureRecoveryBackoffUntil(runtime) = h.platform.clock.now();
        // Baselines: the feature generation must rise by exactly one, and the request count must
        // not move.
        const auto featureGeneration = Peer::featureGeneration(runtime);
        const auto requests = handle->requestCount();

        refresh();

        const auto state = snapshot();
        EXPECT_EQ(state.batteryPercent, nullopt);
        EXPECT_EQ(state.currentDPI, nullopt);
        EXPECT_EQ(h.run(runtime.dpiState()).supportedValues, nullopt);
        EXPECT_EQ(h.run(runtime.pollingRateState()).supportedHz, nullopt);
        EXPECT_EQ(h.run(runtime.wheelState()).supportedModes, nullopt);
        EXPECT_TRUE(Peer::buttonMappings(runtime).empty());
        EXPECT_EQ(Peer::supportedPollingMask(runtime), 0);
        EXPECT_EQ(Peer::featureGeneration(runtime), featureGeneration + 1);
        // The mutation epoch ends equal to the new generation.
        EXPECT_EQ(Peer::featureMutationEpoch(runtime), featureGeneration + 1);
        // The recovery failure count is reset, but its back-off deadline is kept.
        EXPECT_EQ(Peer::receiverFeatureRecoveryFailureCount(runtime), 0);
        EXPECT_TRUE(Peer::receiverFeatureRecoveryBackoffUntil(runtime)); // left alone
        EXPECT_EQ(state.runtimeError, c.text);
        ASSERT_FALSE(state.telemetryDiagnostics.empty());
        EXPECT_EQ(state.telemetryDiagnostics.back().errorMessage, c.text);
        // A permission failure records its text with no error class.
        EXPECT_EQ(state.telemetryDiagnostics.back().errorClass, nullopt);
        EXPECT_EQ(Peer::backoff(runtime), (RefreshBackoff{.consecutiveErrors = 3, .currentIntervalSeconds = 15}));
        // The refresh sends no HID request at all when access is missing.
        EXPECT_EQ(handle->requestCount(), requests);
    }
}

TEST_F(TelemetryRefreshTest, AResultOfATargetThatChangedDuringTheReadLeavesNoTrace) {
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "read" : "error");
        mouse->setOnline(online);
        Peer::setReadings(runtime, {.runtimeError = "before"});
        const auto samples = snapshot().telemetryDiagnostics.size();
        // The hook advances the discovery generation just before the first request and then
        // removes itself, so it fires once per row.
        handle->beforeEachRequest = [this] {
            runtime.advanceDiscoveryGeneration();
            handle->beforeEachRequest = nullptr;
        };
        refresh();
        const auto state = snapshot();
        // Whether the read succeeds or fails, its result belongs to an older generation and is
        // dropped: no readings, error, sample or back-off change.
        EXPECT_EQ(state.batteryPercent, nullopt);
        EXPECT_EQ(state.currentDPI, nullopt);
        EXPECT_EQ(state.runtimeError, "before");
        EXPECT_EQ(state.telemetryDiagnostics.size(), samples);
        EXPECT_EQ(Peer::backoff(runtime), RefreshBackoff{});
    }
}

TEST_F(TelemetryRefreshTest, ACancelledRefreshRecordsNothingAndLeavesTheBackoff) {
    const struct {
        const char* name;
        bool online;
        bool batteryOnly; // the one read fails, so no later read observes the cancellation itself
    } cases[] = {
        {"cancelled between reads", true, false},
        {"cancelled during the only read", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mouse->setOnline(c.online);
        if (c.batteryOnly) {
            // Only 0x1004 stays cached, so the refresh makes a single read.
            Peer::target(runtime).featureIndexCache.erase(0x2201);
            Peer::target(runtime).featureIndexCache.erase(0x8060);
            Peer::target(runtime).activePairingInfo.reset(); // no rate from the pairing record either
        }
        Peer::setReadings(runtime, {.runtimeError = "before"});
        // One prior error, so the assertion below shows the back-off is neither reset nor
        // advanced.
        Peer::backoff(runtime) = RefreshBackoff{.consecutiveErrors = 1};
        const auto samples = snapshot().telemetryDiagnostics.size();
        // Declared before the hook that captures it by reference, and assigned only after, so the
        // hook cancels the running task on its first request.
        Task<void> refreshing;
        handle->beforeEachRequest = [&] {
            refreshing.cancel();
            handle->beforeEachRequest = nullptr;
        };
        refreshing = spawnTask(h.platform.io.get_executor(), runtime.refreshTelemetry());
        // Waits for the cancelled task to finish before the state is read.
        h.run(refreshing.value());
        const auto state = snapshot();
        EXPECT_EQ(state.runtimeError, "before");
        EXPECT_EQ(state.telemetryDiagnostics.size(), samples);
        EXPECT_EQ(Peer::backoff(runtime), RefreshBackoff{.consecutiveErrors = 1});
    }
}

TEST_F(TelemetryRefreshTest, TheLoopRefreshesOneIntervalAfterItsStartAndARestartReplacesIt) {
    using std::chrono::milliseconds;
    // Capabilities in hand: the loop reads no list again.
    Peer::setReadings(runtime,
                      {.dpiList = std::vector<int64_t>{1000, 1600}, .pollingRateList = std::vector<int64_t>{125}});
    // With the default 5 s interval and the clock at 0, nothing may run before 5000 ms.
    runtime.startPeriodicRefresh();
    settle();
    advance(milliseconds(4999));
    EXPECT_EQ(handle->requestCount(), 0u);
    advance(milliseconds(1));
    // The requests of one refresh, used as the unit for the counts below.
    const auto oneRefresh = handle->requestCount();
    EXPECT_GT(oneRefresh, 0u);
    EXPECT_EQ(snapshot().batteryPercent, 80);

    // Restarted 2 s into the next interval: the old loop's tick at 5 s does not come.
    advance(milliseconds(2000));
    runtime.startPeriodicRefresh();
    settle();
    advance(milliseconds(3000));
    EXPECT_EQ(handle->requestCount(), oneRefresh);
    advance(milliseconds(2000));
    EXPECT_EQ(handle->requestCount(), 2 * oneRefresh);

    // The next sleep is the back-off's interval.
    mouse->setOnline(false);
    // Two prior errors, so this third failure moves the interval from 5 s to 15 s, as in the
    // back-off table above.
    Peer::backoff(runtime) = RefreshBackoff{.consecutiveErrors = 2, .currentIntervalSeconds = 5};
    advance(milliseconds(5000)); // fails: 15 s from now on
    const auto afterFailure = handle->requestCount();
    EXPECT_EQ(Peer::backoff(runtime).currentIntervalSeconds, 15);
    // The next tick is due 15 s after the failed one; 1 ms before that, no request has gone out.
    advance(milliseconds(14999));
    EXPECT_EQ(handle->requestCount(), afterFailure);
    advance(milliseconds(1));
    EXPECT_GT(handle->requestCount(), afterFailure);

    // Stopping clears the refresh task, and two virtual minutes later no further request has been
    // sent.
    h.run(runtime.stopMonitoring());
    EXPECT_FALSE(Peer::refreshTask(runtime));
    const auto stopped = handle->requestCount();
    advance(milliseconds(120'000));
    EXPECT_EQ(handle->requestCount(), stopped);
}

TEST_F(TelemetryRefreshTest, TheManualRefreshLetsThePausedRecoveryProbeAgain) {
    auto& target = Peer::target(runtime);
    // A non-authoritative cache holding only 0x1004, while the descriptor also lists 0x2201, so
    // recovery has work to do.
    target.featureIndexCacheIsAuthoritative = false;
    target.featureIndexCache = {{0x1004, *mouse->profile().featureIndex(0x1004)}};
    target.descriptor = DeviceDescriptor{"M720", ConnectionType::unifyingReceiver, {0x1004, 0x2201}};
    // The last attempt's signature matches the current product, slot and cache, and its deadline
    // is 30 s ahead, so automatic recovery is paused.
    Peer::lastReceiverFeatureRecoveryAttempt(runtime) =
        ReceiverFeatureRecoverySignature::make(0x4082, 2, target.featureIndexCache);
    Peer::receiverFeatureRecoveryFailureCount(runtime) = 3;
    Peer::receiverFeatureRecoveryBackoffUntil(runtime) = h.platform.clock.now() + std::chrono::seconds(30);

    // The manual refresh clears the deadline, completes and trusts the cache, and then reads DPI
    // through 0x2201.
    h.run(runtime.refreshTelemetryNow());

    EXPECT_TRUE(Peer::target(runtime).featureIndexCacheIsAuthoritative);
    EXPECT_TRUE(Peer::target(runtime).featureIndexCache.contains(0x2201));
    EXPECT_EQ(Peer::receiverFeatureRecoveryBackoffUntil(runtime), nullopt);
    EXPECT_EQ(snapshot().currentDPI, 1000);
}

TEST_F(TelemetryRefreshTest, TheRecoveryTextOutlivesTheMergeOfItsOwnRefresh) {
    auto& target = Peer::target(runtime);
    target.featureIndexCacheIsAuthoritative = false;
    target.featureIndexCache = {{0x1004, *mouse->profile().featureIndex(0x1004)}};
    target.descriptor = DeviceDescriptor{"M720", ConnectionType::unifyingReceiver, {0x1004, 0x2201}};
    handle->unansweredFeatureLookups = {0x0001, 0x2201}; // the mouse half asleep: no 0x2201, no full list

    // The battery read succeeds, but recovery stays incomplete. Its text survives the merge that
    // would otherwise clear the error, and it does not count as a failure for the back-off.
    refresh();

    const auto state = snapshot();
    EXPECT_EQ(state.batteryPercent, 80);
    EXPECT_EQ(state.runtimeError, DeviceRuntime::receiverFeatureRecoveryIncompleteMessage);
    EXPECT_EQ(Peer::backoff(runtime), RefreshBackoff{});

    // Once the mouse answers in full, the next refresh completes the table and clears the text.
    handle->unansweredFeatureLookups.clear();
    refresh();
    EXPECT_EQ(snapshot().runtimeError, nullopt);
    EXPECT_EQ(snapshot().currentDPI, 1000);
}

} // namespace
} // namespace korvel::device_runtime_telemetry_test
