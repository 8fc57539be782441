// The whole runtime over the simulated platform, through its interface: two mice paired to one
// Unifying receiver and a Bluetooth mouse. Slot selection, a receiver unplugged and plugged again,
// a manual rediscovery, a wake in the middle of a DPI write, and quitting with diverted buttons.
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelServices/DeviceError.h"
#include "hid/ExceptionText.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace korvel::device_runtime_lifecycle_end_to_end_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::MonitoringHarness;

const auto anyDeadline = [] { return true; };

sim::SimulatedMouseProfile slotMouseProfile(std::string name, uint16_t wirelessProductID, uint8_t serialByte) {
    auto profile = sim::SimulatedMouseProfile::makeDefault();
    profile.name = std::move(name);
    profile.wirelessProductID = wirelessProductID;
    profile.serial = {serialByte, serialByte, serialByte, serialByte};
    return profile;
}

asio::awaitable<void> keepOutcome(asio::awaitable<void> operation, std::exception_ptr& error, bool& done) {
    try {
        co_await std::move(operation);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
}

struct LifecycleTest : ::testing::Test {
    MonitoringHarness h;
    std::shared_ptr<sim::SimulatedMouse> slot1 =
        std::make_shared<sim::SimulatedMouse>(slotMouseProfile("Mouse One", 0x4082, 0x11));
    std::shared_ptr<sim::SimulatedMouse> slot3 =
        std::make_shared<sim::SimulatedMouse>(slotMouseProfile("Mouse Three", 0x405E, 0x33));
    std::shared_ptr<sim::SimulatedReceiver> receiver;
    std::shared_ptr<sim::SimulatedBluetoothMouse> bluetooth;

    void SetUp() override {
        receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
        receiver->pair(1, slot1);
        receiver->pair(3, slot3);
        h.platform.bus.plug(receiver);
        // Without adjustable DPI the Bluetooth mouse scores lower than either slot.
        bluetooth = h.plugBluetoothMouse(
            std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault().withoutFeature(0x2201)));
        h.startMonitoring();
        waitForReceiverTarget();
    }

    void waitForReceiverTarget() {
        h.runUntil(
            [&] { return Peer::target(h.rt()).isConnected && Peer::target(h.rt()).activeTargetIsReceiverBacked; });
        h.settle();
        h.platform.run(h.rt().waitForCapabilityHydration(), anyDeadline);
    }

    std::string nodeIDOfSlot(uint8_t slot) {
        const auto inventory = h.run(h.rt().deviceInventorySnapshot());
        if (inventory.graph) {
            for (const auto& node : inventory.graph->nodes) {
                if (node.kind == "target" && node.parentID && node.deviceIndex == slot) return node.id;
            }
        }
        ADD_FAILURE() << "no graph node for slot " << int(slot);
        return {};
    }

    void select(uint8_t slot) {
        h.platform.run(h.rt().selectTarget(nodeIDOfSlot(slot)), anyDeadline);
        ASSERT_EQ(Peer::target(h.rt()).deviceIndex, slot);
        ASSERT_TRUE(Peer::target(h.rt()).isConnected);
    }
};

TEST_F(LifecycleTest, SelectedSlotsTakeTheWritesAndARediscoveryKeepsTheSession) {
    select(3);
    h.platform.run(h.rt().setDPI(2400), anyDeadline);
    EXPECT_EQ(slot3->state().dpi, 2400);
    EXPECT_EQ(slot1->state().dpi, 1000);

    select(1);
    h.platform.run(h.rt().setDPI(1800), anyDeadline);
    EXPECT_EQ(slot1->state().dpi, 1800);
    EXPECT_EQ(slot3->state().dpi, 2400);
    EXPECT_EQ(h.run(h.rt().dpiState()).currentDPI, 1800);

    // The receiver goes away and comes back: a receiver slot is the target again and takes writes.
    h.platform.bus.unplug(receiver);
    h.runUntil([&] { return !Peer::target(h.rt()).activeTargetIsReceiverBacked; });
    h.settle();
    h.platform.bus.plug(receiver);
    waitForReceiverTarget();
    const auto slot = Peer::target(h.rt()).deviceIndex;
    auto& selected = slot == 1 ? slot1 : slot3;
    h.platform.run(h.rt().setDPI(3200), anyDeadline);
    EXPECT_EQ(selected->state().dpi, 3200);

    // A manual rediscovery finds the same target again and continues its session. Without the
    // Bluetooth mouse, whose quicker discovery would be adopted for a moment and end the session.
    const auto sessionBeforeUnplug = Peer::targetSessionGeneration(h.rt());
    h.platform.bus.unplug(bluetooth);
    h.runUntil([&] { return Peer::targetSessionGeneration(h.rt()) != sessionBeforeUnplug; });
    waitForReceiverTarget();
    ASSERT_EQ(Peer::target(h.rt()).deviceIndex, slot);
    const auto session = Peer::targetSessionGeneration(h.rt());
    h.platform.run(h.rt().requestManualRediscovery(UUID{{0x01}}), anyDeadline);
    h.settle();
    EXPECT_TRUE(Peer::target(h.rt()).isConnected);
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, slot);
    EXPECT_EQ(Peer::targetSessionGeneration(h.rt()), session);
}

TEST_F(LifecycleTest, AWakeDuringADPIWriteNeverReportsAnUnconfirmedSuccess) {
    select(3);
    const auto before = slot3->state().dpi;
    // The mouse answers late, so the write is in flight when the wake arrives.
    slot3->setLatency(std::chrono::milliseconds(40));
    const auto requestsBefore = slot3->requestCount();
    std::exception_ptr writeError;
    bool writeDone = false;
    spawnTask(h.platform.io.get_executor(), keepOutcome(h.rt().setDPI(2600), writeError, writeDone));
    h.runUntil([&] { return slot3->requestCount() > requestsBefore; });

    std::optional<WakeRecoveryResult> wake;
    std::exception_ptr wakeError;
    bool wakeDone = false;
    const auto recover = [&]() -> asio::awaitable<void> { wake = co_await h.rt().recoverAfterSystemWake(); };
    spawnTask(h.platform.io.get_executor(), keepOutcome(recover(), wakeError, wakeDone));
    h.runUntil([&] { return writeDone && wakeDone; });
    slot3->setLatency(Duration{0});

    ASSERT_FALSE(wakeError);
    ASSERT_TRUE(wake.has_value());
    // Whether the write was caught before its request left (no receiver any more, superseded) or
    // after: a plain error means the mouse kept its value; rollbackFailed names both failures.
    if (!writeError) {
        EXPECT_EQ(slot3->state().dpi, 2600);
    } else if (!DeviceError::holds(writeError, DeviceError::Kind::rollbackFailed)) {
        EXPECT_EQ(slot3->state().dpi, before) << exceptionText(writeError, "unknown");
    }

    // The wake adopted a receiver slot again, and writes work.
    waitForReceiverTarget();
    EXPECT_EQ(wake->adoptedSlot, Peer::target(h.rt()).deviceIndex);
    const auto slot = Peer::target(h.rt()).deviceIndex;
    h.platform.run(h.rt().setDPI(1200), anyDeadline);
    EXPECT_EQ((slot == 3 ? slot3 : slot1)->state().dpi, 1200);
}

TEST_F(LifecycleTest, QuittingRestoresTheDivertedControls) {
    select(3);
    std::vector<int64_t> diverted;
    for (const auto& control : slot3->profile().controls) {
        if ((control.flags & 0x20) != 0 && diverted.size() < 2) diverted.push_back(control.cid);
    }
    ASSERT_FALSE(diverted.empty());
    for (const auto cid : diverted) h.platform.run(h.rt().setButtonRemap(cid, std::nullopt, true), anyDeadline);
    for (const auto cid : diverted) EXPECT_TRUE(slot3->state().controls[static_cast<uint16_t>(cid)].diverted);

    h.platform.run(h.rt().restoreDivertedButtonsForTermination(), anyDeadline);
    for (const auto& [cid, reporting] : slot3->state().controls) {
        SCOPED_TRACE(cid);
        EXPECT_FALSE(reporting.diverted);
        EXPECT_EQ(reporting.remapTarget, 0);
    }
    // Writes refuse from then on; stop ends the monitoring task.
    EXPECT_THROW(h.platform.run(h.rt().setDPI(1600), anyDeadline), DeviceError);
    h.run(h.rt().stopMonitoring());
    h.runUntil([&] { return h.monitoring.isFinished(); });
}

} // namespace
} // namespace korvel::device_runtime_lifecycle_end_to_end_test
