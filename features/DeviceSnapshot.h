#pragma once

#include "features/DeviceTelemetryReadDiagnostic.h"
#include "hidpp/BatteryStatus.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The result of one telemetry refresh. Battery percent and status come together, and so do the
// current and default DPI.
struct DeviceSnapshot {
    std::optional<int> batteryPercent;
    std::optional<BatteryStatus> batteryStatus;
    std::optional<int> currentDPI;
    std::optional<int> defaultDPI;
    std::optional<int> pollingRateHz;
    std::vector<std::string> partialFailures;                   // in the order they arose
    std::vector<DeviceTelemetryReadDiagnostic> readDiagnostics; // one per read attempt, in read order

    bool operator==(const DeviceSnapshot&) const = default;
};

} // namespace korvel
