#pragma once

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceError.h"
#include "hid/HIDError.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the tests of the runtime's device writes share: the outcome of a call, the requests a
// scripted handle saw, and a mouse adopted in a receiver slot.
namespace korvel::testing {

inline const std::string timeoutText = HIDError::timeout().what();
inline std::string text(const DeviceError& error) { return error.errorDescription(); }

inline std::vector<HIDReport> sentSince(const ScriptedHIDDeviceHandle& handle, std::size_t from) {
    const auto all = handle.sentReports();
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
}

struct Outcome {
    bool passed = false;
    std::optional<DeviceError::Kind> kind;
    std::string text;
};
inline Outcome outcomeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DeviceError& error) {
        return {false, error.kind(), error.errorDescription()};
    } catch (const std::exception& error) {
        return {false, std::nullopt, error.what()};
    }
    return {true, std::nullopt, ""};
}

// The default simulated mouse as the receiver slot below knows it.
inline sim::SimulatedMouseProfile slot2MouseProfile() {
    auto profile = sim::SimulatedMouseProfile::makeDefault();
    profile.wirelessProductID = 0x4082;
    profile.serial = {0x1A, 0x2B, 0x3C, 0x4D};
    return profile;
}

// Pairs `mouse` (wireless product 0x4082, serial 1A2B3C4D) in slot 2 of a simulated Unifying
// receiver, opens the receiver and adopts the slot as the runtime's target, no feature cached yet.
inline std::shared_ptr<sim::SimulatedReceiver> adoptInUnifyingSlot2(RuntimeHarness& h, DeviceRuntime& runtime,
                                                                    std::shared_ptr<sim::SimulatedMouse> mouse) {
    const HIDManager::DeviceMatch unifyingMatch{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt};
    auto receiver = sim::SimulatedReceiver::make(h.platform.clock, sim::SimulatedReceiver::Family::unifying);
    receiver->pair(2, std::move(mouse));
    h.platform.open(receiver, unifyingMatch);
    const auto device = h.platform.manager->currentDevices().at(0).device;
    DeviceRuntimeTestPeer::deviceHandle(runtime) = runtime.makeGatedHandle(h.platform.handle, device.identity());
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
