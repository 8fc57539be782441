// The orchestrator over the real runtime, the real HID manager and the simulated bus: a Unifying
// receiver with two mice. Monitoring adopts a slot; DPI, report rate and wheel mode are written and
// confirmed by the simulated mouse; another slot is selected and then unpaired.
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/SettingsModel.h"
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "concurrency/Sleep.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "tests/Korvel/orchestrator/OrchestratorOverRealRuntime.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace korvel::device_runtime_orchestrator_end_to_end_test {
namespace {

using Peer = DeviceRuntimeTestPeer;
using testing::adoptFirstTarget;
using testing::MonitoringHarness;
using testing::slotMouseProfile;
using testing::targetNodeInSlot;

const auto anyDeadline = [] { return true; };

TEST(DeviceRuntimeOrchestratorEndToEndTest, WritesReachTheMouseAndASelectedSlotCanBeUnpaired) {
    MonitoringHarness h;
    auto slot2 = std::make_shared<sim::SimulatedMouse>(slotMouseProfile(0x4082, 0x22));
    auto slot3 = std::make_shared<sim::SimulatedMouse>(slotMouseProfile(0x405E, 0x33));
    auto receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(2, slot2);
    receiver->pair(3, slot3);
    h.platform.bus.plug(receiver);

    auto device = std::make_shared<DeviceModel>();
    auto settings = std::make_shared<SettingsModel>(std::make_shared<InMemoryUserDefaults>());
    auto& clock = h.platform.clock;
    auto orchestrator = DeviceRuntimeOrchestrator::make(
        h.platform.io.get_executor(), h.runtime, device, settings, nullptr, std::chrono::seconds(30), clock,
        [&clock](Duration duration) { return sleepFor(clock, duration); }, std::make_shared<SequentialUUIDGenerator>());

    adoptFirstTarget(h, *orchestrator);
    ASSERT_TRUE(orchestrator->isMonitoringActive());
    ASSERT_TRUE(device->isConnected());
    ASSERT_TRUE(device->activeGraphTargetID().has_value());
    const auto adopted = Peer::target(h.rt()).deviceIndex;
    auto& mouse = adopted == 2 ? slot2 : slot3;
    auto& other = adopted == 2 ? slot3 : slot2;
    const auto otherSlot = static_cast<uint8_t>(adopted == 2 ? 3 : 2);

    // DPI: a reported value other than the present one, confirmed by reading it back.
    const auto values = device->validDPIValues();
    ASSERT_NE(std::find(values.begin(), values.end(), 1600), values.end());
    EXPECT_EQ(h.platform.run(orchestrator->setDPI(1600), anyDeadline), std::optional<int64_t>(1600));
    EXPECT_EQ(mouse->state().dpi, 1600);
    EXPECT_EQ(device->dpiApplyStatus(), SettingApplyStatus::confirmed());
    EXPECT_EQ(device->dpiValue(), 1600);

    // Report rate: 500 Hz is a 2 ms interval on the mouse.
    const auto& rates = device->supportedPollingRates();
    ASSERT_NE(std::find(rates.begin(), rates.end(), 500), rates.end());
    EXPECT_EQ(h.platform.run(orchestrator->setPollingRate(500), anyDeadline), std::optional<int64_t>(500));
    EXPECT_EQ(mouse->state().reportIntervalMilliseconds, 2);
    EXPECT_EQ(device->pollingApplyStatus(), SettingApplyStatus::confirmed());

    // Wheel: free spin.
    EXPECT_EQ(h.platform.run(orchestrator->setWheelMode(WheelModeSetting::freeSpin, std::nullopt), anyDeadline),
              std::optional<WheelModeSetting>(WheelModeSetting::freeSpin));
    EXPECT_EQ(mouse->state().smartShift.wheelMode, 1);
    EXPECT_EQ(device->wheelModeApplyStatus(), SettingApplyStatus::confirmed());
    EXPECT_EQ(other->state().dpi, 1000) << "the other slot's mouse is left alone";

    // The other slot becomes the target; its DPI is written there.
    const auto otherNode = targetNodeInSlot(*orchestrator, otherSlot);
    ASSERT_TRUE(otherNode.has_value());
    EXPECT_EQ(h.platform.run(orchestrator->selectTarget(*otherNode), anyDeadline),
              DeviceTargetSelectionOutcome::succeeded);
    EXPECT_EQ(Peer::target(h.rt()).deviceIndex, otherSlot);
    // The id's product part may change once the mouse has told its own product id; the slot stays.
    ASSERT_TRUE(device->activeGraphTargetID().has_value());
    EXPECT_TRUE(device->activeGraphTargetID()->ends_with(":slot" + std::to_string(otherSlot)))
        << *device->activeGraphTargetID();
    h.platform.run(orchestrator->refreshCapabilitiesAfterHydration(), anyDeadline);
    EXPECT_EQ(h.platform.run(orchestrator->setDPI(2400), anyDeadline), std::optional<int64_t>(2400));
    EXPECT_EQ(other->state().dpi, 2400);
    EXPECT_EQ(mouse->state().dpi, 1600);

    // Unpairing the selected slot empties it on the receiver and leaves no target.
    EXPECT_TRUE(h.platform.run(orchestrator->unpairReceiverDevice(otherSlot), anyDeadline));
    EXPECT_EQ(receiver->mouse(otherSlot), nullptr);
    EXPECT_FALSE(Peer::target(h.rt()).isConnected && Peer::target(h.rt()).deviceIndex == otherSlot);

    orchestrator->stopMonitoring();
    h.runUntil([&] { return !orchestrator->isMonitoringActive(); });
}

} // namespace
} // namespace korvel::device_runtime_orchestrator_end_to_end_test
