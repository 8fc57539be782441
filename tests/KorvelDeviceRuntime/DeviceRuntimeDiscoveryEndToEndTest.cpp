// The whole discovery through the real HID manager over the simulated bus: a Unifying receiver with
// a mouse in slot 2 and empty slots elsewhere, and a Bluetooth mouse. Monitoring adopts the slot,
// hydration fills the getters from the mouse, the refresh follows the mouse to sleep and back, and
// after a stop and a new start a DPI write reaches the mouse again.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "hidpp/HIDPPFeatureRegistry.h"
#include "sim/InterposedHIDEndpoint.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::device_runtime_discovery_end_to_end_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::MonitoringHarness;

const auto anyDeadline = [] { return true; };

// Keeps every output report the host writes to a device model.
class RecordingEndpoint final : public sim::InterposedHIDEndpoint {
public:
    using InterposedHIDEndpoint::InterposedHIDEndpoint;

    std::vector<std::vector<uint8_t>> written() const {
        std::lock_guard lock(mutex_);
        return written_;
    }

protected:
    void observe(const std::vector<uint8_t>& report) override {
        std::lock_guard lock(mutex_);
        written_.push_back(report);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<uint8_t>> written_;
};

TEST(DeviceRuntimeDiscoveryEndToEndTest, AdoptsTheSlotHydratesAndWritesAfterARestart) {
    // Real Unifying receivers answer a request to an empty slot with 0x09 ("unreachable"); the
    // designed answer is 0x08. Neither may make an empty slot a target or a sleeping device.
    for (const uint8_t emptySlotCode : {uint8_t{0x09}, uint8_t{0x08}}) {
        SCOPED_TRACE("empty slot code " + std::to_string(emptySlotCode));
        MonitoringHarness h;
        auto slotMouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
        auto state = slotMouse->state();
        state.batteryPercent = 57;
        state.dpi = 1600;
        state.reportIntervalMilliseconds = 2;
        state.smartShift.autoDisengage = 20;
        slotMouse->setState(state);
        auto receiver = h.plugReceiver(slotMouse);
        receiver->setEmptySlotErrorCode(emptySlotCode);
        // Without adjustable DPI the Bluetooth mouse scores lower: the receiver's slot is preferred.
        h.plugBluetoothMouse(
            std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault().withoutFeature(0x2201)));

        h.startMonitoring();
        h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
        h.settle();
        h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);

        const auto& target = Peer::target(h.rt());
        EXPECT_TRUE(target.activeTargetIsReceiverBacked);
        EXPECT_EQ(target.deviceIndex, 2);
        EXPECT_EQ(target.activeTransportProductID, std::optional<uint16_t>(0xC52B));

        // The receiver shows the one mouse of slot 2, connected; no empty slot is shown.
        const auto inventory = h.run(h.rt().deviceInventorySnapshot());
        ASSERT_TRUE(inventory.graph.has_value());
        std::vector<std::pair<int64_t, bool>> receiverTargets;
        for (const auto& node : inventory.graph->nodes) {
            if (node.kind == "target" && node.parentID && *node.parentID == inventory.graph->activeReceiverID)
                receiverTargets.emplace_back(node.deviceIndex.value_or(-1), node.isConnected);
        }
        EXPECT_EQ(receiverTargets, (std::vector<std::pair<int64_t, bool>>{{2, true}}));

        // The getters show the slot's mouse.
        const auto battery = h.run(h.rt().batteryState());
        EXPECT_EQ(battery.percentage, 57);
        EXPECT_EQ(h.run(h.rt().dpiState()).currentDPI, 1600);
        EXPECT_EQ(h.run(h.rt().pollingRateState()).currentHz, 500);
        const auto wheel = h.run(h.rt().wheelState());
        EXPECT_EQ(wheel.currentMode, WheelModeSetting::smartShift);
        EXPECT_EQ(wheel.threshold, 20);
        EXPECT_EQ(h.run(h.rt().buttonMappingsSnapshot()).size(), slotMouse->profile().controls.size());

        // Stop closes the handle; the next start reopens the same receiver and a write reaches the
        // mouse.
        h.run(h.rt().stopMonitoring());
        h.runUntil([&] { return h.monitoring.isFinished(); });
        h.startMonitoring();
        h.runUntil([&] { return Peer::target(h.rt()).isConnected && Peer::deviceHandle(h.rt()) != nullptr; });
        h.settle();
        h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
        h.platform.run(h.rt().setDPI(2400), anyDeadline);
        EXPECT_EQ(slotMouse->state().dpi, 2400);
        EXPECT_EQ(h.run(h.rt().dpiState()).currentDPI, 2400);
    }
}

// Each request costs a receiver's mouse a radio round trip: from the receiver's arrival to the
// mouse's capabilities loaded, none is asked twice (the slot's root probe is the discovery's first
// lookup, and the feature-set entries the lookups found are not read again).
TEST(DeviceRuntimeDiscoveryEndToEndTest, AdoptingAReceiverMouseAsksItNothingTwice) {
    MonitoringHarness h;
    const auto profile = testing::slot2MouseProfile();
    auto receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(2, std::make_shared<sim::SimulatedMouse>(profile));
    auto recorder = std::make_shared<RecordingEndpoint>(receiver);
    h.platform.bus.plug(recorder);

    h.startMonitoring();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();
    h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
    ASSERT_EQ(Peer::target(h.rt()).deviceIndex, 2);
    ASSERT_FALSE(h.run(h.rt().buttonMappingsSnapshot()).empty());

    // A request is its bytes without the software id, which the sender may vary.
    std::map<std::vector<uint8_t>, int> mouseRequests;
    for (auto report : recorder->written()) {
        if (report.size() < 4 || report[1] != 0x02) continue;
        report[3] &= 0xF0;
        ++mouseRequests[report];
    }
    ASSERT_FALSE(mouseRequests.empty());
    for (const auto& [report, times] : mouseRequests) {
        EXPECT_EQ(times, 1) << "request " << ::testing::PrintToString(report) << " sent " << times << " times";
    }

    // The feature-set entries read are those of features no root lookup found.
    const auto featureSetIndex = profile.featureIndex(0x0001);
    ASSERT_TRUE(featureSetIndex);
    const auto& looked = HIDPPFeatureRegistry::capabilityFeatureIDs();
    std::vector<uint16_t> entriesRead;
    for (const auto& [report, times] : mouseRequests) {
        if (report[2] == *featureSetIndex && report[3] == 0x10)
            entriesRead.push_back(profile.features.at(report[4]).id);
    }
    ASSERT_FALSE(entriesRead.empty());
    for (const auto id : entriesRead) {
        EXPECT_EQ(std::find(looked.begin(), looked.end(), id), looked.end())
            << "the entry of 0x" << std::hex << id << " was read after its lookup found it";
    }
}

// Runs whatever is due within `duration`, nothing in flight whenever the clock moves.
void runFor(MonitoringHarness& h, Duration duration) {
    const auto end = h.platform.clock.now() + duration;
    for (;;) {
        h.platform.syncHIDThread();
        h.platform.io.restart();
        if (h.platform.io.poll() > 0) continue;
        const auto next = h.platform.clock.nextDeadline();
        if (!next || *next > end) break;
        h.platform.clock.advanceTo(*next);
    }
    h.platform.clock.advanceTo(end);
}

// A Unifying receiver with a mouse in slot 2, adopted with its capabilities.
std::shared_ptr<sim::SimulatedMouse> adoptSlot2Mouse(MonitoringHarness& h) {
    auto slotMouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    h.plugReceiver(slotMouse);
    h.startMonitoring();
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.settle();
    h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
    return slotMouse;
}

// The adopted mouse falls asleep: the periodic refresh fails and shows why; it wakes: the next
// refresh reads it again and clears the error.
TEST(DeviceRuntimeDiscoveryEndToEndTest, RefreshDegradesWhileTheMouseSleepsAndRecoversOnWaking) {
    MonitoringHarness h;
    const auto slotMouse = adoptSlot2Mouse(h);
    ASSERT_EQ(Peer::runtimeError(h.rt()), std::nullopt);

    // Asleep without the receiver noticing: no reply, no notification.
    slotMouse->setSilent(true);
    h.runUntil([&] { return Peer::backoff(h.rt()).consecutiveErrors >= 2; });
    EXPECT_TRUE(Peer::runtimeError(h.rt()).has_value());

    auto state = slotMouse->state();
    state.batteryPercent = 42;
    slotMouse->setState(state);
    slotMouse->setSilent(false);
    h.runUntil([&] { return Peer::backoff(h.rt()).consecutiveErrors == 0; });
    EXPECT_EQ(Peer::runtimeError(h.rt()), std::nullopt);
    EXPECT_EQ(h.run(h.rt().batteryState()).percentage, 42);
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 2);
}

// Switched off, the receiver says the link is down: nothing more is sent to the mouse. Back on, the
// same mouse gets a new session of the same target at once, with everything learned of it kept (no
// feature or list read again); its readings come with the next refresh, after the writes.
TEST(DeviceRuntimeDiscoveryEndToEndTest, ALinkDownQuietsTheTargetAndItsLinkUpStartsANewSession) {
    MonitoringHarness h;
    const auto slotMouse = adoptSlot2Mouse(h);
    const auto session = Peer::targetSessionGeneration(h.rt());

    slotMouse->setOnline(false);
    h.runUntil([&] { return !Peer::target(h.rt()).isConnected; });
    EXPECT_FALSE(h.run(h.rt().telemetrySnapshot()).isConnected);
    const auto requests = slotMouse->requestCount();
    runFor(h, std::chrono::seconds(30));
    EXPECT_EQ(slotMouse->requestCount(), requests) << "nothing was sent to the mouse while it was away";

    auto state = slotMouse->state();
    state.batteryPercent = 42;
    slotMouse->setState(state);
    const auto back = h.platform.clock.now();
    const auto controls = Peer::buttonMappings(h.rt());
    slotMouse->setOnline(true);
    h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
    h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
    EXPECT_LT(h.platform.clock.now() - back, Duration(std::chrono::seconds(1)));
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, 2);
    EXPECT_GT(Peer::targetSessionGeneration(h.rt()), session) << "a new session of the same target";
    EXPECT_EQ(slotMouse->requestCount(), requests) << "nothing learned of the mouse was asked again";
    EXPECT_EQ(Peer::buttonMappings(h.rt()), controls);
    EXPECT_TRUE(h.run(h.rt().telemetrySnapshot()).isConnected);
    runFor(h, std::chrono::seconds(5));
    const auto snapshot = h.run(h.rt().telemetrySnapshot());
    EXPECT_EQ(snapshot.batteryPercent, 42) << "read again, not kept from before";
    EXPECT_EQ(snapshot.currentDPI, 1000) << "the mouse's own resolution after the power cycle";

    // Opening pairing asks the receiver to announce its devices: a target that never went away
    // stays in its session.
    const auto resumed = Peer::targetSessionGeneration(h.rt());
    h.run(h.rt().openReceiverPairing(30));
    h.run(h.rt().closeReceiverPairing());
    runFor(h, std::chrono::seconds(2));
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), resumed);
    EXPECT_TRUE(Peer::target(h.rt()).isConnected);
}

// Switched off and on within the receiver's link time-out, the mouse reaches the host as a lone
// link-up. It counts all the same: the runtime reads what a power cycle resets (the DPI, the report
// rate, one diverted control) and starts a new session only when the mouse lost it; a mouse that
// kept everything (a wake from deep sleep) costs those few reads and nothing more.
TEST(DeviceRuntimeDiscoveryEndToEndTest, ALoneLinkUpIsCheckedAndANewSessionStartsOnlyForAMouseThatForgot) {
    const struct {
        const char* name;
        bool keptItsSettings;
    } cases[] = {{"switched off and on", false}, {"woken with its settings", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MonitoringHarness h;
        auto slotMouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
        h.plugReceiver(slotMouse)->setLinkLossTimeout(std::chrono::seconds(5));
        h.startMonitoring();
        h.runUntil([&] { return Peer::target(h.rt()).isConnected; });
        h.settle();
        h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
        h.platform.run(h.rt().setDPI(2400), anyDeadline);
        h.platform.run(h.rt().setButtonRemap(0x0053, std::nullopt, true), anyDeadline);
        const auto configured = slotMouse->state();
        const auto session = Peer::targetSessionGeneration(h.rt());

        slotMouse->setOnline(false);
        slotMouse->setOnline(true);
        if (c.keptItsSettings) slotMouse->setState(configured);
        const auto requests = slotMouse->requestCount();
        runFor(h, std::chrono::seconds(1));

        EXPECT_TRUE(Peer::target(h.rt()).isConnected) << "never shown away";
        EXPECT_EQ(Peer::targetSessionGeneration(h.rt()) > session, !c.keptItsSettings);
        if (c.keptItsSettings) {
            EXPECT_EQ(slotMouse->requestCount() - requests, 3u) << "the DPI, the rate and one control read";
        }
    }
}

} // namespace
} // namespace korvel::device_runtime_discovery_end_to_end_test
