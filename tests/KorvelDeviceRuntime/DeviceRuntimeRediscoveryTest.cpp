// Rediscovery over the simulated bus through the real HID manager: the manual rediscovery with its
// offer order, its early return and its cancellations, a disconnect of another device, and the
// receiver rescan.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "platform/log/CapturingLogSink.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace korvel::device_runtime_rediscovery_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::MonitoringHarness;

constexpr const char* rediscoveryCategory = "DeviceRuntime.Rediscovery";
const auto anyDeadline = [] { return true; };

UUID operationID(uint8_t last) {
    UUID id;
    id.bytes[15] = last;
    return id;
}

// Runs the loop and the HID thread until neither has anything left, without moving the clock: a
// reply held by latency stays held.
void runWithoutTime(MonitoringHarness& h) {
    for (int turn = 0; turn < 1000; ++turn) {
        h.platform.syncHIDThread();
        h.platform.io.restart();
        if (h.platform.io.poll() == 0) return;
    }
}

// Runs everything, moving the clock through every deadline of the next minute: long enough for
// every held reply and request time-out.
void runForAMinute(MonitoringHarness& h) {
    const auto end = h.platform.clock.now() + std::chrono::minutes(1);
    for (;;) {
        runWithoutTime(h);
        const auto next = h.platform.clock.nextDeadline();
        if (!next || *next > end) return;
        h.platform.clock.advanceTo(*next);
    }
}

void adoptFromMonitoring(MonitoringHarness& h) {
    h.startMonitoring();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected && Peer::deviceHandle(h.rt()) != nullptr; });
    h.settle();
}

std::shared_ptr<sim::SimulatedReceiver> plugBoltReceiver(MonitoringHarness& h,
                                                         std::shared_ptr<sim::SimulatedMouse> slot2Mouse) {
    auto receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::bolt, 0x14200000);
    if (slot2Mouse) receiver->pair(2, std::move(slot2Mouse));
    h.platform.bus.plug(receiver);
    return receiver;
}

// The product ids of the arrivals handled while `log` listened, in order ("C52B").
std::vector<std::string> offeredProductIDs(const CapturingLogSink& log) {
    static const std::string prefix = "Device connected: PID=0x";
    std::vector<std::string> offered;
    for (const auto& line : log.linesOf("DeviceRuntime")) {
        if (line.message.starts_with(prefix)) offered.push_back(line.message.substr(prefix.size(), 4));
    }
    return offered;
}

TEST(DeviceRuntimeRediscoveryTest, WithoutDevicesResetsAndReturnsAtOnce) {
    CapturingLogSink log;
    MonitoringHarness h;
    h.platform.manager->start(DeviceRuntime::makeReceiverDeviceMatches({0xC52B}));
    // A target as an adoption left it, on a receiver that is gone.
    auto& target = Peer::target(h.rt());
    target.isConnected = true;
    target.deviceName = "M720";
    target.deviceIndex = 2;
    target.activeTransportIdentity = "gone";
    Peer::deviceHandle(h.rt()) = std::make_shared<testing::InertHIDDeviceHandle>();
    Peer::runtimeError(h.rt()) = "earlier";
    const auto generation = Peer::discoveryGeneration(h.rt());

    // Without a deadline to fire: a request that waited for anything would be stuck here.
    h.run(h.rt().requestManualRediscovery(operationID(1)));

    EXPECT_FALSE(target.isConnected);
    EXPECT_EQ(target.deviceName, std::nullopt);
    EXPECT_EQ(target.activeTransportIdentity, std::nullopt);
    EXPECT_FALSE(Peer::deviceHandle(h.rt()));
    EXPECT_EQ(Peer::runtimeError(h.rt()), std::nullopt);
    EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation + 1);
    EXPECT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::nullopt);
    EXPECT_TRUE(Peer::discoveryIDs(h.rt()).empty());
    EXPECT_TRUE(log.contains(LogLevel::info, rediscoveryCategory, "Manual device rediscovery requested"));
}

// Stop and the reset after a disconnect end the running operation by themselves.
TEST(DeviceRuntimeRediscoveryTest, StopAndDisconnectClearTheRunningOperation) {
    for (const bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stop" : "disconnect");
        MonitoringHarness h;
        h.platform.manager->start(DeviceRuntime::makeReceiverDeviceMatches({0xC52B}));
        Peer::activeRediscoveryOperationID(h.rt()) = operationID(1);
        if (stop) {
            h.run(h.rt().stopMonitoring());
        } else {
            h.rt().handleDeviceDisconnected();
        }
        EXPECT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::nullopt);
    }
}

// A target still in place is kept as it is: same handle, readings and capabilities, no discovery
// moved. One that failed is dropped and found again on a new handle, in the same session. Either
// way writes reach the mouse.
TEST(DeviceRuntimeRediscoveryTest, KeepsATargetInPlaceAndReadoptsAFailingOneInTheSameSession) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "in place");
        MonitoringHarness h;
        auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
        h.plugReceiver(mouse);
        adoptFromMonitoring(h);
        h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
        ASSERT_EQ(Peer::targetSessionGeneration(h.rt()), 1);
        const auto previousHandle = Peer::deviceHandle(h.rt());
        const auto generation = Peer::discoveryGeneration(h.rt());
        const auto buttons = Peer::buttonMappings(h.rt());
        ASSERT_FALSE(buttons.empty());
        if (failing) Peer::runtimeError(h.rt()) = "Telemetry failed";

        h.platform.run(h.rt().requestManualRediscovery(operationID(1)), anyDeadline);

        const auto& target = Peer::target(h.rt());
        EXPECT_TRUE(target.isConnected);
        EXPECT_EQ(target.deviceIndex, 2);
        EXPECT_EQ(Peer::deviceHandle(h.rt()) != previousHandle, failing);
        EXPECT_EQ(Peer::discoveryGeneration(h.rt()) != generation, failing);
        if (!failing) {
            EXPECT_EQ(Peer::buttonMappings(h.rt()), buttons);
        }
        EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), 1);
        EXPECT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::nullopt);
        h.settle();
        h.platform.run(h.rt().setDPI(2400), anyDeadline);
        EXPECT_EQ(mouse->state().dpi, 2400);
    }
}

// A rediscovery asked for while the receiver's arrival is still being discovered lets that
// discovery adopt the mouse, then keeps it: nothing is offered twice and no generation moves.
TEST(DeviceRuntimeRediscoveryTest, LetsADiscoveryInFlightFinishAndKeepsWhatItAdopted) {
    CapturingLogSink log;
    MonitoringHarness h;
    h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()))
        ->setLatency(std::chrono::milliseconds(100));
    h.startMonitoring();
    runWithoutTime(h);
    ASSERT_EQ(Peer::discoveryIDs(h.rt()).size(), 1u);
    const auto generation = Peer::discoveryGeneration(h.rt());
    log.clear();

    h.platform.run(h.rt().requestManualRediscovery(operationID(1)), anyDeadline);

    EXPECT_TRUE(Peer::target(h.rt()).isConnected);
    EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation);
    EXPECT_TRUE(offeredProductIDs(log).empty());
    EXPECT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::nullopt);
    h.settle();
}

// Two receivers, the mouse behind the Bolt one: the previous target's receiver is offered first;
// without a previous target the lower product id comes first.
TEST(DeviceRuntimeRediscoveryTest, OffersThePreviousTransportFirstThenByProductID) {
    const struct {
        const char* name;
        bool adoptedBefore;
        std::vector<std::string> offered;
    } cases[] = {
        {"the previous target on the Bolt receiver", true, {"C548", "C52B"}},
        {"no previous target", false, {"C52B", "C548"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogSink log;
        MonitoringHarness h;
        h.plugReceiver(nullptr);
        plugBoltReceiver(h, std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
        if (c.adoptedBefore) {
            adoptFromMonitoring(h);
            ASSERT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC548));
        } else {
            h.platform.manager->start(DeviceRuntime::makeReceiverDeviceMatches({0xC52B, 0xC548}));
        }
        log.clear();
        // A failing target is adopted anew, so every device is offered again.
        if (c.adoptedBefore) Peer::runtimeError(h.rt()) = "Telemetry failed";

        h.platform.run(h.rt().requestManualRediscovery(operationID(1)), anyDeadline);

        EXPECT_EQ(offeredProductIDs(log), c.offered);
        EXPECT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC548));
        h.settle();
    }
}

// The adopted receiver answers at once; the other receiver's replies are held on the virtual
// clock. The request returns without the clock moving, while that discovery still runs.
TEST(DeviceRuntimeRediscoveryTest, ReturnsOnceTheAdoptedDevicesOwnDiscoveryEnded) {
    MonitoringHarness h;
    h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
    auto bolt = plugBoltReceiver(h, nullptr);
    adoptFromMonitoring(h);
    bolt->setLatency(std::chrono::seconds(5));
    Peer::runtimeError(h.rt()) = "Telemetry failed";

    h.run(h.rt().requestManualRediscovery(operationID(1)));

    const auto& target = Peer::target(h.rt());
    EXPECT_TRUE(target.isConnected);
    EXPECT_EQ(target.activeTransportProductID, std::optional<uint16_t>(0xC52B));
    EXPECT_TRUE(Peer::discoveryIDs(h.rt()).contains(h.deviceWithProductID(0xC548).identity()));
    EXPECT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::nullopt);
    h.settle();
    EXPECT_EQ(target.activeTransportProductID, std::optional<uint16_t>(0xC52B));
}

// While the receiver's replies are held, the rediscovery is ended by the holder of its id, by its
// waiting caller or by stop; a cancel with another id changes nothing. A discovery that already
// sent a request ends once its reply is in, and then adopts nothing.
TEST(DeviceRuntimeRediscoveryTest, CancellationAbandonsTheDiscoveriesWithoutAdopting) {
    enum class Action { cancelCurrentID, cancelStaleID, cancelWaitingCaller, stop };
    const struct {
        const char* name;
        Action action;
        bool ends;
        bool returnsBeforeTheReplies;
        bool logsCancel;
    } cases[] = {
        {"cancel with the current id", Action::cancelCurrentID, true, false, true},
        {"cancel with a stale id", Action::cancelStaleID, false, false, false},
        {"cancel of the waiting caller", Action::cancelWaitingCaller, true, true, false},
        {"stop", Action::stop, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogSink log;
        MonitoringHarness h;
        h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()))
            ->setLatency(std::chrono::milliseconds(100));
        h.platform.manager->start(DeviceRuntime::makeReceiverDeviceMatches({0xC52B}));
        const auto id = operationID(1);
        auto request = spawnTask(h.platform.io.get_executor(), h.rt().requestManualRediscovery(id));
        runWithoutTime(h);
        ASSERT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::optional<UUID>(id));
        ASSERT_EQ(Peer::discoveryIDs(h.rt()).size(), 1u);
        const auto generation = Peer::discoveryGeneration(h.rt());

        switch (c.action) {
        case Action::cancelCurrentID: h.run(h.rt().cancelManualRediscovery(id)); break;
        case Action::cancelStaleID: h.run(h.rt().cancelManualRediscovery(operationID(2))); break;
        case Action::cancelWaitingCaller: request.cancel(); break;
        case Action::stop: h.run(h.rt().stopMonitoring()); break;
        }
        runWithoutTime(h);

        EXPECT_EQ(log.contains(LogLevel::info, rediscoveryCategory, "Cancelling device rediscovery"), c.logsCancel);
        if (c.ends) {
            EXPECT_EQ(request.isFinished(), c.returnsBeforeTheReplies);
            EXPECT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::nullopt);
            EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation + 1);
            EXPECT_TRUE(Peer::discoveryIDs(h.rt()).empty());
            runForAMinute(h);
            EXPECT_TRUE(request.isFinished());
            EXPECT_FALSE(Peer::target(h.rt()).isConnected);
        } else {
            EXPECT_FALSE(request.isFinished());
            EXPECT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::optional<UUID>(id));
            EXPECT_EQ(Peer::discoveryGeneration(h.rt()), generation);
            h.runUntil([&] { return request.isFinished(); });
            EXPECT_TRUE(Peer::target(h.rt()).isConnected);
            EXPECT_EQ(Peer::activeRediscoveryOperationID(h.rt()), std::nullopt);
        }
        h.settle();
    }
}

// A Bluetooth mouse goes away while the receiver's mouse is the target: the target is reset all
// the same and comes back through the re-emitted arrival, in a new session.
TEST(DeviceRuntimeRediscoveryTest, DisconnectOfAnotherDeviceEndsTheSessionAndTheTargetComesBack) {
    CapturingLogSink log;
    MonitoringHarness h;
    h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
    // Without adjustable DPI the Bluetooth mouse scores lower: the receiver's slot is the target.
    auto bluetooth = h.plugBluetoothMouse(
        std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault().withoutFeature(0x2201)));
    adoptFromMonitoring(h);
    ASSERT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC52B));
    const auto session = Peer::targetSessionGeneration(h.rt());

    h.platform.bus.unplug(bluetooth);
    h.runUntil([&] { return log.contains(LogLevel::info, rediscoveryCategory, "Device disconnected"); });
    h.runUntil([&] { return Peer::target(h.rt()).isConnected && Peer::deviceHandle(h.rt()) != nullptr; });
    h.settle();

    EXPECT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC52B));
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 2);
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), session + 1);
}

// The rescan offers the receivers only, the adopted one included, and never replaces the target:
// a better mouse paired to the other receiver meanwhile is kept out.
TEST(DeviceRuntimeRediscoveryTest, ReceiverRescanReprobesTheReceiversWithoutReplacingTheTarget) {
    CapturingLogSink log;
    MonitoringHarness h;
    h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile().withoutFeature(0x2201)));
    auto bolt = plugBoltReceiver(h, nullptr);
    h.plugBluetoothMouse(std::make_shared<sim::SimulatedMouse>(
        sim::SimulatedMouseProfile::makeDefault().withoutFeature(0x2201).withoutFeature(0x1B04)));
    adoptFromMonitoring(h);
    ASSERT_EQ(Peer::target(h.rt()).activeTransportProductID, std::optional<uint16_t>(0xC52B));
    const auto session = Peer::targetSessionGeneration(h.rt());
    bolt->pair(1, sim::SimulatedMouse::makeDefault());
    runWithoutTime(h);
    log.clear();

    h.run(h.rt().rescanConnectedReceivers());
    h.settle();

    auto offered = offeredProductIDs(log);
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<std::string>{"C52B", "C548"}));
    EXPECT_FALSE(log.contains(LogLevel::info, "DeviceRuntime", "Skipping duplicate HID device event for PID=0xC52B"));
    EXPECT_TRUE(log.linesOf(rediscoveryCategory).empty());
    // The Bolt receiver's better mouse was found, and the adopted target kept.
    const auto lines = log.linesOf("DeviceRuntime");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogLine& line) {
        return line.message.starts_with("Keeping adopted PID=") &&
               line.message.find("skipping PID=0xC548") != std::string::npos;
    }));
    const auto& target = Peer::target(h.rt());
    EXPECT_TRUE(target.isConnected);
    EXPECT_EQ(target.activeTransportProductID, std::optional<uint16_t>(0xC52B));
    EXPECT_EQ(target.deviceIndex, 2);
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), session);
}

// A mouse that is only listed beside the target answers its feature table once for its pairing:
// later rescans read the receiver and ask the mouse only whether it answers. Paired anew, it is
// asked again.
TEST(DeviceRuntimeRediscoveryTest, ARescanAsksAListedMouseForItsFeaturesOncePerPairing) {
    MonitoringHarness h;
    const auto listed = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile().withoutFeature(0x2201));
    const auto receiver = h.plugReceiver(listed);
    h.plugBluetoothMouse(sim::SimulatedMouse::makeDefault());
    adoptFromMonitoring(h);
    ASSERT_FALSE(Peer::target(h.rt()).activeTargetIsReceiverBacked) << "the Bluetooth mouse is the target";
    h.run(h.rt().rescanConnectedReceivers());
    h.settle();

    for (int rescan = 0; rescan < 3; ++rescan) {
        const auto before = listed->requestCount();
        h.run(h.rt().rescanConnectedReceivers());
        h.settle();
        EXPECT_EQ(listed->requestCount() - before, 1u) << "the slot's root probe only";
    }

    // The same slot, another pairing: its table is its own.
    receiver->unpair(2);
    auto otherProfile = testing::slot2MouseProfile().withoutFeature(0x2201);
    otherProfile.serial = {0x33, 0x33, 0x33, 0x33};
    const auto other = std::make_shared<sim::SimulatedMouse>(otherProfile);
    receiver->pair(2, other);
    h.settle();
    h.run(h.rt().rescanConnectedReceivers());
    h.settle();
    EXPECT_GT(other->requestCount(), 1u) << "the new pairing's features were asked for";
    EXPECT_FALSE(Peer::target(h.rt()).activeTargetIsReceiverBacked);
}

} // namespace
} // namespace korvel::device_runtime_rediscovery_test
