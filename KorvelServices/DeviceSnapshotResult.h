#pragma once

#include "KorvelServices/TelemetryDiagnosticSample.h"
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// A read-only copy of the runtime's telemetry state.
struct DeviceSnapshotResult {
    std::optional<std::string> deviceName;
    bool isConnected = false;
    std::optional<int64_t> batteryPercent;    // after the stability filter
    std::optional<std::string> batteryStatus; // BatteryResult::statusText
    std::optional<int64_t> currentDPI;
    std::optional<int64_t> defaultDPI;
    std::optional<int64_t> pollingRateHz;
    std::optional<std::string> runtimeError;
    std::string telemetryQuality;                                // of the newest sample; "unavailable" before the first
    std::vector<TelemetryDiagnosticSample> telemetryDiagnostics; // oldest first, at most 200
    std::vector<WakeRecoveryLifecycleEvent> wakeRecoveryEvents;  // oldest first, at most 50

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DeviceSnapshotResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DeviceSnapshotResult&) const = default;
};

} // namespace korvel
