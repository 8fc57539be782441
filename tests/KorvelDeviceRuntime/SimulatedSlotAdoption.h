#pragma once

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"

#include <functional>
#include <memory>

// A simulated mouse adopted in a receiver slot, for the runtime's tests and benchmarks.
namespace korvel::testing {

// The default simulated mouse as the receiver slot below knows it.
inline sim::SimulatedMouseProfile slot2MouseProfile() {
    auto profile = sim::SimulatedMouseProfile::makeDefault();
    profile.wirelessProductID = 0x4082;
    profile.serial = {0x1A, 0x2B, 0x3C, 0x4D};
    return profile;
}

// Pairs `mouse` (wireless product 0x4082, serial 1A2B3C4D) in slot 2 of a simulated Unifying
// receiver, opens the receiver and adopts the slot as the runtime's target, no feature cached yet. The
// runtime reaches the receiver through `wrap` of the opened handle when one is given.
inline std::shared_ptr<sim::SimulatedReceiver> adoptInUnifyingSlot2(
    RuntimeHarness& h, DeviceRuntime& runtime, std::shared_ptr<sim::SimulatedMouse> mouse,
    const std::function<std::shared_ptr<HIDDeviceHandle>(std::shared_ptr<HIDDeviceHandle>)>& wrap = {}) {
    const HIDManager::DeviceMatch unifyingMatch{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt};
    auto receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(2, std::move(mouse));
    h.platform.open(receiver, unifyingMatch);
    const auto device = h.platform.manager->currentDevices().at(0).device;
    DeviceRuntimeTestPeer::deviceHandle(runtime) =
        runtime.makeGatedHandle(wrap ? wrap(h.platform.handle) : h.platform.handle, device.identity());
    auto& target = DeviceRuntimeTestPeer::target(runtime);
    target.activeDeviceRef = device;
    target.activeTransportIdentity = transportRuntimeID(device);
    target.activeTransportProductID = 0xC52B;
    target.productID = 0x4082;
    target.activeTargetProductIDIsKnown = true;
    target.activeTargetIsReceiverBacked = true;
    target.deviceIndex = 2;
    target.activePairingInfo = ReceiverPairingInfo{2, 0x4082, "M720", 2, "1A2B3C4D", 8};
    return receiver;
}

} // namespace korvel::testing
