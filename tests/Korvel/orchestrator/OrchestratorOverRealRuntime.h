#pragma once

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/SettingsModel.h"
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "concurrency/Sleep.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "sim/SimulatedMouse.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace korvel::testing {

// A mouse for a receiver slot, told apart from the others by its serial.
inline sim::SimulatedMouseProfile slotMouseProfile(uint16_t wirelessProductID, uint8_t serialByte) {
    auto profile = sim::SimulatedMouseProfile::makeDefault();
    profile.wirelessProductID = wirelessProductID;
    profile.serial = {serialByte, serialByte, serialByte, serialByte};
    return profile;
}

// The orchestrator over the harness's runtime, loop and clock, with the application's default
// settings (the periodic refresh every 5 s), as the program makes it.
inline std::shared_ptr<DeviceRuntimeOrchestrator>
makeOrchestratorWithDefaultSettings(MonitoringHarness& h, std::shared_ptr<DeviceModel> device) {
    auto settings = std::make_shared<SettingsModel>(std::make_shared<InMemoryUserDefaults>());
    auto& clock = h.platform.clock;
    return DeviceRuntimeOrchestrator::make(
        h.platform.io.get_executor(), h.runtime, std::move(device), std::move(settings), nullptr,
        std::chrono::seconds(30), clock, [&clock](Duration duration) { return sleepFor(clock, duration); },
        std::make_shared<SequentialUUIDGenerator>());
}

// Starts monitoring and waits until the runtime adopted a mouse and the model shows its list,
// snapshot and capabilities.
inline void adoptFirstTarget(MonitoringHarness& h, DeviceRuntimeOrchestrator& orchestrator) {
    const auto anyTime = [] { return true; };
    orchestrator.startMonitoring();
    h.runUntil([&] { return DeviceRuntimeTestPeer::target(h.rt()).isConnected; });
    h.settle();
    h.platform.run(h.rt().waitForCapabilityHydration(), anyTime);
    h.platform.run(orchestrator.refreshDeviceList(), anyTime);
    h.platform.run(orchestrator.refreshRuntimeSnapshot(false), anyTime);
    h.platform.run(orchestrator.refreshCapabilitiesAfterHydration(), anyTime);
}

// The graph node of the mouse in receiver slot `slot`, if the graph has one.
inline std::optional<std::string> targetNodeInSlot(const DeviceRuntimeOrchestrator& orchestrator, int64_t slot) {
    if (!orchestrator.deviceGraph()) return std::nullopt;
    std::optional<std::string> found;
    for (const auto& node : orchestrator.deviceGraph()->nodes) {
        if (node.kind == "target" && node.deviceIndex == slot) found = node.id;
    }
    return found;
}

} // namespace korvel::testing
