#pragma once

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceError.h"
#include "hid/HIDError.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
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

// Adopts a Bluetooth mouse (product 0xB034) directly at device index 0xFF, reached through
// `handle` behind its transport's report gate, with `features` cached.
inline void adoptDirectTarget(DeviceRuntime& runtime, std::shared_ptr<HIDDeviceHandle> handle,
                              std::map<uint16_t, uint8_t> features) {
    DeviceRuntimeTestPeer::deviceHandle(runtime) = runtime.makeGatedHandle(std::move(handle), "hid:00000000000000B2");
    auto& target = DeviceRuntimeTestPeer::target(runtime);
    target.activeDeviceRef = makeDeviceRef();
    target.activeTransportIdentity = "serial-00000000000000B2";
    target.productID = 0xB034;
    target.activeTransportProductID = 0xB034;
    target.activeTargetProductIDIsKnown = true;
    target.deviceIndex = 0xFF;
    target.featureIndexCache = std::move(features);
}

// A runtime whose directly adopted mouse answers from a list of steps; a request beyond them fails
// the test. The case tables arrange through the public members.
class ScriptedRuntimeTest : public ::testing::Test {
public:
    using Step = std::function<HIDReport()>;

    RuntimeHarness h;
    DeviceRuntime& runtime = h.make();
    std::shared_ptr<ScriptedHIDDeviceHandle> device = std::make_shared<ScriptedHIDDeviceHandle>();
    std::deque<Step> steps;

    static Step answer(HIDReport report) {
        return [report] { return report; };
    }
    static Step timeOut() {
        return []() -> HIDReport { throw HIDError::timeout(); };
    }

protected:
    // Starts each case afresh: no steps, not shutting down, the mouse adopted with `features`.
    void adoptScriptedMouse(std::map<uint16_t, uint8_t> features) {
        device->respondWith([this](const HIDReport&) -> HIDReport {
            if (steps.empty()) {
                ADD_FAILURE() << "unexpected request";
                throw HIDError::timeout();
            }
            auto step = std::move(steps.front());
            steps.pop_front();
            return step();
        });
        steps.clear();
        DeviceRuntimeTestPeer::terminationCleanupStarted(runtime) = false;
        adoptDirectTarget(runtime, device, std::move(features));
    }
};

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
