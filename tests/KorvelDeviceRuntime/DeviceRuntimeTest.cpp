// The runtime's creation, state getters and stop, over the simulated HID platform.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"
#include "KorvelServices/DeviceError.h"
#include "concurrency/CancellationError.h"
#include "concurrency/CheckedContinuation.h"
#include "platform/log/CapturingLogSink.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace korvel::device_runtime_test {
namespace {

using Peer = DeviceRuntimeTestPeer;

const HIDManager::DeviceMatch unifyingMatch{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt};

// Builds a stored profile with a fresh UUID from the caller's generator, so every profile in a
// case list is distinct. Only the name and the active flag vary, and both dates share one
// default-constructed value.
DeviceProfile profile(UUIDGenerating& uuids, std::string name, bool isActive) {
    const DeviceProfile::Date when{};
    return DeviceProfile(uuids.makeUUID(), std::move(name), "", {}, 1000, false, {}, isActive, when, when);
}

// A store whose load always throws. It drives the creation path that must log the failure and
// carry on with no profiles; saves are dropped.
class UnreadableProfilePersistence final : public ProfilePersistence {
public:
    // This message is checked word for word in the log assertion below, after the "loadProfiles
    // failed: " prefix.
    std::vector<DeviceProfile> loadProfiles() override { throw std::runtime_error("profiles.json is corrupt"); }
    void saveProfiles(const std::vector<DeviceProfile>&) override {}
};

// Counts closes; any I/O fails the test.
class ClosingHIDDeviceHandle final : public HIDDeviceHandle {
public:
    using HIDDeviceHandle::sendReport;
    // Throws, so any report sent through this handle during stop fails the test instead of
    // reaching a device.
    asio::awaitable<HIDReport> sendReport(HIDReport, std::optional<Duration>) override {
        throw std::logic_error("unexpected report");
    }
    HIDInputReportStream inputReports() override { throw std::logic_error("unexpected input stream"); }
    // Counts calls so the stop test can check for exactly one close, even after a second stop.
    void close() override { ++closes; }
    int closes = 0;
};

// Each case builds its own harness, so stored profiles and the runtime never carry over between
// cases.
TEST(DeviceRuntimeTest, CreationTakesTheActiveProfileNameFromTheFirstActiveStoredProfile) {
    SequentialUUIDGenerator uuids;
    const struct {
        const char* name;
        std::vector<DeviceProfile> stored;
        std::optional<std::string> expected;
    } cases[] = {
        {"two active: the first in file order",
         {profile(uuids, "Office", false), profile(uuids, "Games", true), profile(uuids, "Travel", true)},
         "Games"},
        {"none active", {profile(uuids, "Office", false)}, std::nullopt},
        {"nothing stored", {}, std::nullopt},
    };
    // SCOPED_TRACE tags any failure with the case's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RuntimeHarness h;
        // Profiles are saved before make, so the runtime finds them when it loads during creation.
        h.persistence->saveProfiles(c.stored);
        auto& runtime = h.make();
        // Every stored profile is kept whatever its flag. In the first case all 3 are kept, and
        // the name is "Games", the first active one in order, not "Travel".
        EXPECT_EQ(Peer::profiles(runtime).size(), c.stored.size());
        EXPECT_EQ(Peer::activeProfileName(runtime), c.expected);
    }
}

TEST(DeviceRuntimeTest, CreationSurvivesAnUnreadableStoreAndStartsNothing) {
    // The sink exists before make runs, so it can see the error logged during creation.
    CapturingLogSink log;
    testing::RuntimeHarness h;
    auto& runtime = h.make(std::make_shared<UnreadableProfilePersistence>());

    EXPECT_TRUE(Peer::profiles(runtime).empty());
    EXPECT_EQ(Peer::activeProfileName(runtime), std::nullopt);
    EXPECT_TRUE(log.contains(LogLevel::error, "DeviceRuntime", "loadProfiles failed: profiles.json is corrupt"));
    // A null HID thread shows the manager has not begun matching, because creation alone does not
    // start monitoring.
    EXPECT_EQ(h.platform.manager->hidThread(), nullptr) << "no HID matching before startMonitoring";
    // restart is needed because earlier runs may have left the io_context stopped. poll returns
    // how many handlers ran, so 0 means creation queued no work of its own.
    h.platform.io.restart();
    EXPECT_EQ(h.platform.io.poll(), 0u) << "no task of its own";
}

TEST(DeviceRuntimeTest, FreshRuntimeReportsNothing) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();

    // A fresh snapshot differs from a default-constructed one only in its telemetry quality.
    DeviceSnapshotResult expected;
    expected.telemetryQuality = "unavailable";
    EXPECT_EQ(h.run(runtime.telemetrySnapshot()), expected);
    EXPECT_EQ(h.run(runtime.dpiState()), DPIResult{});
    EXPECT_EQ(h.run(runtime.pollingRateState()), PollingRateResult{});
    EXPECT_EQ(h.run(runtime.wheelState()), WheelModeResult{});
    EXPECT_EQ(h.run(runtime.batteryState()), BatteryResult{});
    EXPECT_EQ(runtime.currentDeviceInfo(), std::nullopt);
}

TEST(DeviceRuntimeTest, GettersCopyEachReadingIntoItsOwnField) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    // The target and readings are written through the peer, which stands in for adoption and
    // refresh.
    Peer::target(runtime).deviceName = "MX Master 3S";
    Peer::target(runtime).isConnected = true;
    Peer::setReadings(runtime, {.batteryPercent = 85,
                                .batteryStatus = BatteryStatus::almostFull,
                                .currentDPI = 1600,
                                .defaultDPI = 1000,
                                .pollingRateHz = 500,
                                .dpiList = std::vector<int64_t>{400, 1000, 1600},
                                .pollingRateList = std::vector<int64_t>{125, 500, 1000},
                                .wheelMode = WheelModeSetting::smartShift,
                                .wheelModeThreshold = 12,
                                .wheelModeList = std::vector<WheelModeSetting>{WheelModeSetting::ratcheted},
                                .hiResScrollEnabled = true,
                                .scrollInverted = false,
                                .runtimeError = "No receiver found"});

    const auto snapshot = h.run(runtime.telemetrySnapshot());
    EXPECT_EQ(snapshot.deviceName, "MX Master 3S");
    EXPECT_TRUE(snapshot.isConnected);
    EXPECT_EQ(snapshot.batteryPercent, 85);
    // The BatteryStatus enum reaches callers as the string "almost_full", both here and in
    // batteryState.
    EXPECT_EQ(snapshot.batteryStatus, "almost_full");
    EXPECT_EQ(snapshot.currentDPI, 1600);
    EXPECT_EQ(snapshot.defaultDPI, 1000);
    EXPECT_EQ(snapshot.pollingRateHz, 500);
    EXPECT_EQ(snapshot.runtimeError, "No receiver found");
    // The DPI result carries the current value, the default and the list, in that order: 1600,
    // 1000 and {400, 1000, 1600}.
    EXPECT_EQ(h.run(runtime.dpiState()), (DPIResult{1600, 1000, std::vector<int64_t>{400, 1000, 1600}}));
    EXPECT_EQ(h.run(runtime.pollingRateState()), (PollingRateResult{500, std::vector<int64_t>{125, 500, 1000}}));
    EXPECT_EQ(h.run(runtime.wheelState()),
              (WheelModeResult{WheelModeSetting::smartShift, 12,
                               std::vector<WheelModeSetting>{WheelModeSetting::ratcheted}, true, false}));
    // The battery result also repeats the target's device name next to the percent and status.
    EXPECT_EQ(h.run(runtime.batteryState()), (BatteryResult{85, "almost_full", "MX Master 3S"}));
}

TEST(DeviceRuntimeTest, CurrentDeviceInfoNeedsAnIdentifiedProductAndFillsTheGaps) {
    const struct {
        const char* name;
        std::function<void(ActiveTargetState&)> adopt;
        std::optional<DeviceInfo> expected;
    } cases[] = {
        {"no product id", [](ActiveTargetState&) {}, std::nullopt},
        {"receiver slot with an unknown product id",
         [](ActiveTargetState& t) {
             // With activeTargetProductIDIsKnown left false, this receiver-backed target yields no
             // info even though it has a name and a slot.
             t.productID = 0xC52B;
             t.activeTargetIsReceiverBacked = true;
             t.deviceIndex = 2;
             t.deviceName = "M720 Triathlon";
         },
         std::nullopt},
        {"no name and no connection type",
         [](ActiveTargetState& t) {
             // This target is not receiver-backed, so an unknown product id still yields info. The
             // name and connection type fall back to placeholders, and the id is built from the
             // product id in hex.
             t.productID = 0xB023;
             t.isConnected = true;
         },
         DeviceInfo{"pid:0xB023", "Unknown Logitech Device", 0xB023, "unknown", true}},
        {"named Bluetooth mouse",
         [](ActiveTargetState& t) {
             // Marking the product id as known, together with a name and a connection type, passes
             // all three through unchanged.
             t.productID = 0xB034;
             t.activeTargetProductIDIsKnown = true;
             t.deviceName = "MX Master 3S";
             t.connectionType = "bluetooth";
         },
         DeviceInfo{"pid:0xB034", "MX Master 3S", 0xB034, "bluetooth", false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RuntimeHarness h;
        auto& runtime = h.make();
        // The case mutates the fresh target before the call, as adoption would.
        c.adopt(Peer::target(runtime));
        EXPECT_EQ(runtime.currentDeviceInfo(), c.expected);
    }
}

// Parks a body under the mutation gate until the test lets it go.
asio::awaitable<void> parkedWrite(std::shared_ptr<std::optional<CheckedContinuation<void>>> parked,
                                  std::vector<std::string>* order, std::string name) {
    // Recorded before suspending, so the order vector shows which body the gate has admitted.
    order->push_back(name + " started");
    // Storing the continuation in the shared slot lets the test resume the body later. Until then
    // the body stays suspended inside the gate.
    auto park = [parked](CheckedContinuation<void> continuation) { *parked = continuation; };
    co_await withCheckedContinuation<void>(park);
    order->push_back(name + " finished");
}

asio::awaitable<void> gatedWrite(std::shared_ptr<DeviceRuntime> runtime,
                                 std::shared_ptr<std::optional<CheckedContinuation<void>>> parked,
                                 std::vector<std::string>* order, std::string name) {
    // The body captures by value, so its coroutine has its own copies of the slot, the vector
    // pointer and the name.
    auto body = [parked, order, name] { return parkedWrite(parked, order, name); };
    co_await runtime->withDeviceMutationGate(true, std::move(body));
}

TEST(DeviceRuntimeTest, GettersAnswerWhileAWriteWaitsAndWritesPassTheMutationGateOneAtATime) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    Peer::setReadings(runtime, {.currentDPI = 800});
    std::vector<std::string> order;
    auto first = std::make_shared<std::optional<CheckedContinuation<void>>>();
    auto second = std::make_shared<std::optional<CheckedContinuation<void>>>();
    const auto& strand = asio::any_io_executor(runtime.executor());
    // All three writes are spawned on the runtime's strand, the same one the getters use.
    auto firstWrite = spawnTask(strand, gatedWrite(h.runtime, first, &order, "first"));
    auto secondWrite = spawnTask(strand, gatedWrite(h.runtime, second, &order, "second"));
    // This write reuses the second slot, which is safe only because it is cancelled before it can
    // run.
    auto abandoned = spawnTask(strand, gatedWrite(h.runtime, second, &order, "abandoned"));
    // Draining lets the first write enter the gate and park, while the second and the abandoned
    // write queue behind it.
    h.drain();
    ASSERT_EQ(order, (std::vector<std::string>{"first started"}));
    // Cancelled while still queued, it must finish without ever entering the gate.
    abandoned.cancel();
    h.drain();
    EXPECT_TRUE(abandoned.isFinished()) << "a caller cancelled while queued leaves at once";

    // A getter runs on the same strand while the first write is parked, so a parked write does not
    // hold the strand.
    EXPECT_EQ(h.run(runtime.dpiState()).currentDPI, 800) << "the strand is free while the write waits";

    (*first)->resume();
    h.drain();
    EXPECT_EQ(order, (std::vector<std::string>{"first started", "first finished", "second started"}));
    (*second)->resume();
    h.drain();
    EXPECT_TRUE(firstWrite.isFinished());
    EXPECT_TRUE(secondWrite.isFinished());
    EXPECT_EQ(order.size(), 4u) << "the abandoned write never ran";
    // Awaiting the abandoned task's value rethrows its cancellation.
    EXPECT_THROW(h.run(abandoned.value()), CancellationError);
}

asio::awaitable<void> readUntilEnd(AsyncStream<int64_t> stream, bool* ended) {
    for (;;) {
        // next yields an empty optional once the stream has ended, which is the only way out of
        // the loop.
        auto element = co_await stream.next();
        if (!element) break;
    }
    *ended = true;
    co_return;
}

asio::awaitable<void> readConnectionsUntilEnd(AsyncStream<HIDConnectionEvent> stream, bool* ended) {
    for (;;) {
        // Same loop as above, over connection events. The flag is set only when the manager ends
        // the stream.
        auto element = co_await stream.next();
        if (!element) break;
    }
    *ended = true;
    co_return;
}

TEST(DeviceRuntimeTest, StopAbandonsWorkAndKeepsTheTargetsStateAndStoppingTwiceMovesTheGenerationTwice) {
    testing::RuntimeHarness h;
    auto& runtime = h.make();
    // Opens a simulated receiver matched by unifyingMatch, so the manager has a live device and a
    // connection stream for stop to end.
    h.platform.open(sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying),
                    unifyingMatch);
    bool connectionsEnded = false;
    // This reader ends only when the HID manager shuts its connection stream.
    spawnTask(h.platform.io.get_executor(),
              readConnectionsUntilEnd(h.platform.manager->connectionEvents(false), &connectionsEnded));
    bool inventoryEnded = false;
    spawnTask(h.platform.io.get_executor(), readUntilEnd(h.run(runtime.deviceInventoryEvents()), &inventoryEnded));

    auto base = std::make_shared<ClosingHIDDeviceHandle>();
    // The gated handle wraps the counting base, so stop's close can be seen through the base's
    // counter.
    Peer::deviceHandle(runtime) = runtime.makeGatedHandle(base, "hid:00000000000000A1");
    auto& target = Peer::target(runtime);
    target.isConnected = true;
    target.deviceName = "MX Master 3S";
    target.productID = 0xB034;
    Peer::setReadings(runtime, {.batteryPercent = 40, .currentDPI = 1600});
    // Seeded to 3 to show that stop leaves the target session generation alone.
    Peer::targetSessionGeneration(runtime) = 3;
    // The context captures the current epochs. After stop, ensureOperationEpochsCurrent must
    // reject it with DeviceError.
    const auto before = runtime.makeOperationContext();
    // Draining lets both readers start waiting before stop runs.
    h.drain();

    h.run(runtime.stopMonitoring());
    h.drain();
    // Exactly one close, and the runtime drops its handle.
    EXPECT_EQ(base->closes, 1);
    EXPECT_EQ(Peer::deviceHandle(runtime), nullptr);
    EXPECT_TRUE(inventoryEnded);
    EXPECT_TRUE(connectionsEnded) << "the HID manager stopped";
    EXPECT_THROW(DeviceRuntime::ensureOperationEpochsCurrent(before), DeviceError);

    // A second stop finds no handle to close, but it still advances the counters checked below.
    h.run(runtime.stopMonitoring());
    EXPECT_EQ(base->closes, 1) << "nothing left to close";
    // Both counters read 2 after the two stops, while the target session generation keeps the 3
    // set above.
    EXPECT_EQ(Peer::discoveryGeneration(runtime), 2);
    EXPECT_EQ(Peer::mutationEpoch(runtime), 2);
    EXPECT_EQ(Peer::targetSessionGeneration(runtime), 3);
    // Stop keeps the target's connection, name and readings, so a snapshot after it still shows
    // them.
    const auto snapshot = h.run(runtime.telemetrySnapshot());
    EXPECT_TRUE(snapshot.isConnected);
    EXPECT_EQ(snapshot.deviceName, "MX Master 3S");
    EXPECT_EQ(snapshot.batteryPercent, 40);
    EXPECT_EQ(snapshot.currentDPI, 1600);
}

} // namespace
} // namespace korvel::device_runtime_test
