#pragma once

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceError.h"
#include "hid/HIDError.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/KorvelDeviceRuntime/DeviceRuntimeTestPeer.h"
#include "tests/KorvelDeviceRuntime/RuntimeTestSupport.h"
#include "tests/KorvelDeviceRuntime/SimulatedSlotAdoption.h"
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

} // namespace korvel::testing
