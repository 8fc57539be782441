// Monitoring and connection events: the start, the consumer, the arrival handler with its duplicate
// check, admission and open failures, the discovery bookkeeping, and a restart after stop, over the
// simulated bus through the real HID manager.
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace korvel::device_runtime_monitoring_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::MonitoringHarness;

std::size_t countLines(const CapturingLogSink& log, const std::string& message) {
    const auto lines = log.linesOf("DeviceRuntime");
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const LogLine& line) { return line.message == message; }));
}

TEST(DeviceRuntimeMonitoringTest, MatchListHasOneReceiverMatchPerIdThenTheBluetoothMatch) {
    const std::set<uint16_t> ids{0xC52B, 0xC548};
    const auto matches = DeviceRuntime::makeReceiverDeviceMatches(ids);
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0], (HIDManager::DeviceMatch{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt}));
    EXPECT_EQ(matches[1].productID, 0xC548);
    EXPECT_TRUE(DeviceRuntime::makeReceiverDeviceMatches({}).empty());

    const auto bluetooth = DeviceRuntime::bluetoothHIDPPDeviceMatch();
    EXPECT_EQ(bluetooth.productID, std::nullopt);
    EXPECT_EQ(bluetooth.transport, std::optional<std::string>("Bluetooth Low Energy"));
    EXPECT_EQ(bluetooth.deviceUsagePair, (std::optional<HIDUsagePair>(HIDUsagePair{0xFF43, 0x0202})));
}

// The manager holds the receiver's arrival until the consumer subscribes (replay) and emits it again:
// one discovery, one duplicate line, and the receiver's mouse adopted.
TEST(DeviceRuntimeMonitoringTest, ReplayPlusEmitStartsOneDiscoveryAndAdoptsTheSlot) {
    CapturingLogSink log;
    MonitoringHarness h;
    h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
    h.startMonitoring();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();

    EXPECT_EQ(countLines(log, "Device connected: PID=0xC52B name=" +
                                  h.platform.manager->currentDevices().at(0).name.value_or("<nil>")),
              2u);
    EXPECT_EQ(countLines(log, "Skipping duplicate HID device event for PID=0xC52B"), 1u);
    const auto& target = Peer::target(h.rt());
    // The mouse is the wireless product its slot's pairing record names, not the device table's
    // Bluetooth id for its name.
    EXPECT_EQ(target.productID, std::optional<uint16_t>(testing::slot2MouseProfile().wirelessProductID));
    EXPECT_NE(target.productID, DeviceDatabase::match(testing::slot2MouseProfile().name)->productID);
    EXPECT_EQ(target.deviceIndex, 2);
    EXPECT_TRUE(Peer::deviceHandle(h.rt()));
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), 1);
    EXPECT_TRUE(Peer::knownDevices(h.rt()).contains(
        KnownDevice::transportIdentity(0xC52B, h.deviceWithProductID(0xC52B), std::nullopt, std::nullopt)));
    EXPECT_FALSE(h.monitoring.isFinished());
}

// Events are taken in order: a barrier is acknowledged once the arrivals before it were handled.
TEST(DeviceRuntimeMonitoringTest, BarrierIsAcknowledgedAfterTheEarlierArrivals) {
    MonitoringHarness h;
    h.plugReceiver(nullptr);
    h.startMonitoring();
    h.runUntil([&] { return h.platform.manager->hasConnectionEventSubscriber(); });
    EXPECT_TRUE(h.run(h.platform.manager->waitForConsumerBarrier()));
    EXPECT_TRUE(Peer::knownDevices(h.rt()).contains(
        KnownDevice::transportIdentity(0xC52B, h.deviceWithProductID(0xC52B), std::nullopt, std::nullopt)));
    h.settle();
}

// Whether a connected device is opened for discovery: receivers and Bluetooth HID++ mice are; any
// other product is listed only.
TEST(DeviceRuntimeMonitoringTest, AdmissionDecidesWhetherTheDeviceIsOpened) {
    const struct {
        const char* name;
        bool bluetoothEndpoint;
        int64_t eventProductID;
        bool probed;
    } cases[] = {
        {"known receiver", false, 0xC52B, true},
        {"unknown product on the receiver's collection", false, 0xC08B, false},
        {"Bluetooth HID++ mouse", true, 0xB034, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitoringHarness h;
        if (c.bluetoothEndpoint) {
            h.plugBluetoothMouse(sim::SimulatedMouse::makeDefault());
        } else {
            h.plugReceiver(nullptr);
        }
        h.platform.manager->start(
            {DeviceRuntime::makeReceiverDeviceMatches({0xC52B}).at(0), DeviceRuntime::bluetoothHIDPPDeviceMatch()});
        const auto device = h.platform.manager->currentDevices().at(0).device;
        h.rt().handleDeviceConnected(c.eventProductID, "Device", device, false, true, std::nullopt);

        EXPECT_EQ(Peer::probingDeviceRefs(h.rt()).contains(device), c.probed);
        EXPECT_EQ(Peer::discoveryIDs(h.rt()).size(), c.probed ? 1u : 0u);
        EXPECT_TRUE(Peer::knownDevices(h.rt()).contains(KnownDevice::transportIdentity(
            static_cast<uint16_t>(c.eventProductID), device, std::nullopt, std::nullopt)));
        h.settle();
    }
}

// A device that went away before it could be opened: its probing entry goes; the error text is set
// only while no target is adopted.
TEST(DeviceRuntimeMonitoringTest, OpenFailureSetsTheErrorOnlyWithoutAnAdoptedTarget) {
    for (const bool adopted : {false, true}) {
        SCOPED_TRACE(adopted ? "with an adopted target" : "without a target");
        CapturingLogSink log;
        MonitoringHarness h;
        auto receiver = h.plugReceiver(nullptr);
        h.platform.manager->start({DeviceRuntime::makeReceiverDeviceMatches({0xC52B}).at(0)});
        const auto device = h.platform.manager->currentDevices().at(0).device;
        h.platform.bus.unplug(receiver);
        Peer::target(h.rt()).isConnected = adopted;
        Peer::runtimeError(h.rt()) = "earlier";

        h.rt().handleDeviceConnected(0xC52B, "Receiver", device, false, true, std::nullopt);

        EXPECT_TRUE(Peer::probingDeviceRefs(h.rt()).empty());
        EXPECT_TRUE(Peer::discoveryIDs(h.rt()).empty());
        ASSERT_TRUE(Peer::runtimeError(h.rt()));
        if (adopted) {
            EXPECT_EQ(*Peer::runtimeError(h.rt()), "earlier");
        } else {
            EXPECT_EQ(Peer::runtimeError(h.rt())->rfind("Korvel can see the Logitech receiver, but Linux would not "
                                                        "open it for HID reports: ",
                                                        0),
                      0u);
        }
        const auto errors = log.linesOf("DeviceRuntime");
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const LogLine& line) {
            return line.level == LogLevel::error && line.message.rfind("Failed to open device: ", 0) == 0;
        }));
    }
}

// An arrival that replaces a running discovery cancels it; the old run, finishing with its own id,
// leaves the new record and the probing entry in place.
TEST(DeviceRuntimeMonitoringTest, FinishingWithAnOldIdLeavesTheNewRecord) {
    MonitoringHarness h;
    // Replies wait for the virtual clock, so no run can end while the loop is only drained.
    h.plugReceiver(nullptr)->setLatency(std::chrono::milliseconds(100));
    h.platform.manager->start({DeviceRuntime::makeReceiverDeviceMatches({0xC52B}).at(0)});
    const auto device = h.platform.manager->currentDevices().at(0).device;
    auto& runtime = h.rt();

    runtime.handleDeviceConnected(0xC52B, "Receiver", device, false, true, std::nullopt);
    const auto first = Peer::discoveryIDs(runtime).at(device.identity());
    // A reprobe while it still probes is a duplicate.
    runtime.handleDeviceConnected(0xC52B, "Receiver", device, true, true, std::nullopt);
    EXPECT_EQ(Peer::discoveryIDs(runtime).at(device.identity()), first);
    runtime.finishDiscoveryTask(device, UUID{});
    EXPECT_EQ(Peer::discoveryIDs(runtime).at(device.identity()), first);

    // As a rediscovery reset leaves it: the record without the probing entry.
    Peer::probingDeviceRefs(runtime).clear();
    runtime.handleDeviceConnected(0xC52B, "Receiver", device, false, true, std::nullopt);
    const auto second = Peer::discoveryIDs(runtime).at(device.identity());
    EXPECT_NE(second, first);
    h.drain(); // the first run starts cancelled and finishes with its own id
    EXPECT_EQ(Peer::discoveryIDs(runtime).at(device.identity()), second);
    EXPECT_TRUE(Peer::probingDeviceRefs(runtime).contains(device));
    h.settle();
}

TEST(DeviceRuntimeMonitoringTest, StartReturnsAfterStopButNotOnTheCallersCancellation) {
    MonitoringHarness h;
    h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
    h.startMonitoring();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();

    h.monitoring.cancel();
    h.drain();
    EXPECT_FALSE(h.monitoring.isFinished());

    h.run(h.rt().stopMonitoring());
    h.runUntil([&] { return h.monitoring.isFinished(); });
    EXPECT_FALSE(Peer::hasConnectionEventConsumer(h.rt()));
    EXPECT_FALSE(Peer::deviceHandle(h.rt()));
    EXPECT_TRUE(Peer::target(h.rt()).isConnected); // kept for display
}

// Without Input Monitoring the start sets the text for the case and monitoring still runs. Access
// refused is an error; no device yet is the usual state at a start, only information.
TEST(DeviceRuntimeMonitoringTest, MissingInputMonitoringSetsItsTextAndMonitoringGoesOn) {
    const struct {
        HIDAccessChecking::HIDAccessType access;
        std::string prefix;
        LogLevel level;
    } cases[] = {
        {HIDAccessChecking::HIDAccessType::denied, RuntimeErrorMessages::inputMonitoringNotEnabled(), LogLevel::error},
        {HIDAccessChecking::HIDAccessType::unknown, RuntimeErrorMessages::noDeviceConnected, LogLevel::info},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        CapturingLogSink log;
        MonitoringHarness h;
        h.access->listenPreflight = false;
        h.access->hidAccess = c.access;
        h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
        h.startMonitoring();
        h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
        h.settle();
        const auto first = log.linesOf("DeviceRuntime.ConnectionEvents").at(0);
        EXPECT_TRUE(first.message.starts_with(c.prefix));
        EXPECT_EQ(first.level, c.level);
        h.run(h.rt().stopMonitoring());
        h.runUntil([&] { return h.monitoring.isFinished(); });
    }
}

// Stop closes the handle but keeps the target for display; the next arrival of the same device is
// opened and adopted again, and a write reaches the mouse.
TEST(DeviceRuntimeMonitoringTest, ArrivalAfterStopReopensTheAdoptedDevice) {
    MonitoringHarness h;
    auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    h.plugReceiver(mouse);
    h.startMonitoring();
    h.runUntil([&] { return Peer::deviceHandle(h.rt()) != nullptr; });
    h.settle();
    h.run(h.rt().stopMonitoring());
    h.runUntil([&] { return h.monitoring.isFinished(); });
    ASSERT_TRUE(Peer::target(h.rt()).isConnected);
    const auto device = *Peer::target(h.rt()).activeDeviceRef;

    h.platform.manager->start({DeviceRuntime::makeReceiverDeviceMatches({0xC52B}).at(0)});
    h.rt().handleDeviceConnected(0xC52B, "Receiver", device, false, true, std::nullopt);
    EXPECT_TRUE(Peer::probingDeviceRefs(h.rt()).contains(device));
    h.runUntil([&] { return Peer::deviceHandle(h.rt()) != nullptr; });
    h.settle();
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 2);
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), 1); // the same session

    h.run(h.rt().setDPI(1600));
    EXPECT_EQ(mouse->state().dpi, 1600);
}

// After a new start every device arrives again and the adopted one is reachable again.
TEST(DeviceRuntimeMonitoringTest, RestartAfterStopAdoptsAgain) {
    MonitoringHarness h;
    auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    h.plugReceiver(mouse);
    h.startMonitoring();
    h.runUntil([&] { return Peer::deviceHandle(h.rt()) != nullptr; });
    h.settle();
    h.run(h.rt().stopMonitoring());
    h.runUntil([&] { return h.monitoring.isFinished(); });

    h.startMonitoring();
    h.runUntil([&] { return Peer::deviceHandle(h.rt()) != nullptr; });
    h.settle();
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 2);
    EXPECT_FALSE(h.monitoring.isFinished()) << "the new start waits for its own consumer";
    h.run(h.rt().setDPI(1600));
    EXPECT_EQ(mouse->state().dpi, 1600);
}

// A second start while monitoring runs keeps the HID manager, and with it the adopted device's open
// session: the re-announced arrival is a duplicate, and writes still reach the mouse.
TEST(DeviceRuntimeMonitoringTest, ASecondStartKeepsTheAdoptedDeviceReachable) {
    MonitoringHarness h;
    auto mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    h.plugReceiver(mouse);
    h.startMonitoring();
    h.runUntil([&] { return Peer::deviceHandle(h.rt()) != nullptr; });
    h.settle();
    const auto handle = Peer::deviceHandle(h.rt());
    const auto session = Peer::targetSessionGeneration(h.rt());

    auto second = spawnTask(h.platform.io.get_executor(), h.rt().startMonitoring());
    h.drain();
    EXPECT_TRUE(h.run(h.platform.manager->waitForConsumerBarrier()));
    h.settle();

    EXPECT_EQ(Peer::deviceHandle(h.rt()), handle);
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), session);
    h.run(h.rt().setDPI(1600));
    EXPECT_EQ(mouse->state().dpi, 1600);
    EXPECT_FALSE(second.isFinished());
    EXPECT_FALSE(h.monitoring.isFinished());

    h.run(h.rt().stopMonitoring());
    h.runUntil([&] { return h.monitoring.isFinished() && second.isFinished(); });
}

// The HID manager's start and stop block for up to seconds each: they run on the blocking lane (here
// a loop the test turns by hand) while the runtime answers other calls.
TEST(DeviceRuntimeMonitoringTest, TheManagersStartAndStopLeaveTheRuntimeFree) {
    asio::io_context lane;
    MonitoringHarness h(&lane);
    h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
    h.startMonitoring();
    h.drain();
    EXPECT_FALSE(h.platform.manager->isRunning());
    EXPECT_FALSE(h.run(h.rt().telemetrySnapshot()).isConnected);

    lane.poll();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();

    auto stop = spawnTask(h.platform.io.get_executor(), h.rt().stopMonitoring());
    h.drain();
    EXPECT_FALSE(stop.isFinished());
    EXPECT_TRUE(h.platform.manager->isRunning());
    EXPECT_TRUE(h.run(h.rt().telemetrySnapshot()).isConnected);

    lane.restart();
    lane.poll();
    h.runUntil([&] { return stop.isFinished() && h.monitoring.isFinished(); });
    EXPECT_FALSE(h.platform.manager->isRunning());
}

// A stop asked while the manager's start waits on the lane has the last word: the manager ends
// stopped, and the start neither subscribes nor offers a device.
TEST(DeviceRuntimeMonitoringTest, AStopDuringTheManagersStartEndsMonitoring) {
    const struct {
        const char* name;
        bool stopRunsBeforeTheStartResumes;
    } cases[] = {
        {"the lane runs both before the start resumes", true},
        {"the start resumes before the lane runs the stop", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context lane;
        MonitoringHarness h(&lane);
        h.plugReceiver(std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile()));
        h.startMonitoring();
        h.drain();
        auto stop = spawnTask(h.platform.io.get_executor(), h.rt().stopMonitoring());
        h.drain();

        if (c.stopRunsBeforeTheStartResumes) {
            lane.poll();
        } else {
            lane.run_one();
            EXPECT_TRUE(h.platform.manager->isRunning());
            h.drain();
            lane.restart();
            lane.poll();
        }
        h.runUntil([&] { return stop.isFinished() && h.monitoring.isFinished(); });

        EXPECT_FALSE(h.platform.manager->isRunning());
        EXPECT_FALSE(Peer::hasConnectionEventConsumer(h.rt()));
        EXPECT_FALSE(h.platform.manager->hasConnectionEventSubscriber());
        EXPECT_TRUE(Peer::probingDeviceRefs(h.rt()).empty());
        EXPECT_FALSE(Peer::target(h.rt()).isConnected);
    }
}

} // namespace
} // namespace korvel::device_runtime_monitoring_test
