/*
 * Stands in for the device runtime in orchestrator tests. Each DeviceRuntimeControlling override
 * hands its work to ScriptedCalls::call, typed with the method's own result type, and returns the
 * awaitable that produces. It passes the method's name and, when the method takes arguments, one
 * text rendering of them. A test therefore tells calls apart by name and argument text. Overloads
 * share a name, so the argument text alone separates them.
 */
#pragma once

#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "tests/support/ScriptedCalls.h"

#include <fmt/format.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace korvel::testing {

// A device runtime whose every call waits until the test answers it (ScriptedCalls).
class ScriptedDeviceRuntime : public DeviceRuntimeControlling, public ScriptedCalls {
public:
    ScriptedDeviceRuntime() : ScriptedCalls("runtime") {}

    asio::awaitable<void> startMonitoring() override { return call<void>("startMonitoring"); }
    asio::awaitable<void> stopMonitoring() override { return call<void>("stopMonitoring"); }
    asio::awaitable<AsyncStream<ButtonControlEvent>> buttonControlEvents() override {
        return call<AsyncStream<ButtonControlEvent>>("buttonControlEvents");
    }
    asio::awaitable<void> requestManualRediscovery(UUID id) override {
        // The UUID reaches the script as its uuidString text, so a test matches this call on that
        // string form and not on the raw bytes.
        return call<void>("requestManualRediscovery", id.uuidString());
    }
    asio::awaitable<void> rescanConnectedReceivers() override { return call<void>("rescanConnectedReceivers"); }
    asio::awaitable<void> cancelManualRediscovery(UUID id) override {
        return call<void>("cancelManualRediscovery", id.uuidString());
    }
    asio::awaitable<DeviceListResult> deviceInventorySnapshot() override {
        return call<DeviceListResult>("deviceInventorySnapshot");
    }
    asio::awaitable<DeviceSnapshotResult> telemetrySnapshot() override {
        return call<DeviceSnapshotResult>("telemetrySnapshot");
    }
    asio::awaitable<void> refreshTelemetryNow() override { return call<void>("refreshTelemetryNow"); }
    asio::awaitable<AsyncStream<int64_t>> capabilityHydrationEvents() override {
        return call<AsyncStream<int64_t>>("capabilityHydrationEvents");
    }
    asio::awaitable<AsyncStream<int64_t>> deviceInventoryEvents() override {
        return call<AsyncStream<int64_t>>("deviceInventoryEvents");
    }
    asio::awaitable<void> waitForCapabilityHydration() override { return call<void>("waitForCapabilityHydration"); }
    asio::awaitable<DPIResult> dpiState() override { return call<DPIResult>("dpiState"); }
    asio::awaitable<PollingRateResult> pollingRateState() override {
        return call<PollingRateResult>("pollingRateState");
    }
    asio::awaitable<WheelModeResult> wheelState() override { return call<WheelModeResult>("wheelState"); }
    asio::awaitable<BatteryResult> batteryState() override { return call<BatteryResult>("batteryState"); }
    asio::awaitable<std::vector<ButtonInfo>> buttonMappingsSnapshot() override {
        return call<std::vector<ButtonInfo>>("buttonMappingsSnapshot");
    }
    asio::awaitable<std::vector<ProfileInfo>> runtimeProfiles() override {
        return call<std::vector<ProfileInfo>>("runtimeProfiles");
    }
    // The short overload sends the bare number, so setDPI(1600) gives "1600".
    asio::awaitable<void> setDPI(int64_t dpi) override { return call<void>("setDPI", fmt::to_string(dpi)); }
    // The targeted overload joins all three values with ", ", so setDPI(1600, "a", 7) gives "1600,
    // a, 7". Both overloads appear under the one name "setDPI" and differ only in this text.
    asio::awaitable<void> setDPI(int64_t dpi, std::string targetID, int64_t sessionGeneration) override {
        return call<void>("setDPI", fmt::format("{}, {}, {}", dpi, targetID, sessionGeneration));
    }
    asio::awaitable<void> setPollingRate(int64_t hz) override {
        return call<void>("setPollingRate", fmt::to_string(hz));
    }
    // Same layout as the targeted setDPI: a rate of 500 for target "a" in session 7 gives "500, a,
    // 7".
    asio::awaitable<void> setPollingRate(int64_t hz, std::string targetID, int64_t sessionGeneration) override {
        return call<void>("setPollingRate", fmt::format("{}, {}, {}", hz, targetID, sessionGeneration));
    }
    // The mode is sent as its underlying integer and a missing threshold as the word "none". For
    // example, a mode whose value is 1 with no threshold gives "1, none".
    asio::awaitable<void> setWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold) override {
        return call<void>("setWheelMode", fmt::format("{}, {}", static_cast<int>(mode),
                                                      threshold ? fmt::to_string(*threshold) : "none"));
    }
    // fmt prints the int64_t control in decimal and the bool as true or false, and a missing
    // target becomes "none". So setButtonRemap(0x53, nullopt, true) gives "83, none, true".
    asio::awaitable<void> setButtonRemap(int64_t controlID, std::optional<int64_t> target, bool diverted) override {
        return call<void>("setButtonRemap",
                          fmt::format("{}, {}, {}", controlID, target ? fmt::to_string(*target) : "none", diverted));
    }
    // Same rendering as setButtonRemap without the bool: control 0x53 with target 0x52 gives "83,
    // 82".
    asio::awaitable<void> setButtonReporting(int64_t controlID, std::optional<int64_t> target) override {
        return call<void>("setButtonReporting",
                          fmt::format("{}, {}", controlID, target ? fmt::to_string(*target) : "none"));
    }
    asio::awaitable<void> restoreButtonDefault(int64_t controlID) override {
        return call<void>("restoreButtonDefault", fmt::to_string(controlID));
    }
    // The id goes through as the argument text unchanged, with no formatting.
    asio::awaitable<void> selectTarget(std::string id) override { return call<void>("selectTarget", id); }
    // The uint8_t timeout goes through fmt::to_string as a number, so 30 gives "30" rather than a
    // character.
    asio::awaitable<void> openReceiverPairing(uint8_t timeoutSeconds) override {
        return call<void>("openReceiverPairing", fmt::to_string(timeoutSeconds));
    }
    asio::awaitable<void> closeReceiverPairing() override { return call<void>("closeReceiverPairing"); }
    asio::awaitable<void> unpairReceiverDevice(uint8_t slot) override {
        return call<void>("unpairReceiverDevice", fmt::to_string(slot));
    }
    // Only the profile's name is sent, so two profiles that share a name give the same call text.
    asio::awaitable<void> applyProfile(DeviceProfile profile) override {
        return call<void>("applyProfile", profile.name());
    }
    asio::awaitable<void> switchProfile(std::string name) override { return call<void>("switchProfile", name); }
    asio::awaitable<WakeRecoveryResult> recoverAfterSystemWake() override {
        return call<WakeRecoveryResult>("recoverAfterSystemWake");
    }
};

} // namespace korvel::testing
