#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// What happened in one timed telemetry read; the runtime turns it into a TelemetryReadDiagnostic.
struct DeviceTelemetryReadDiagnostic {
    std::string label;
    std::optional<uint16_t> featureID;   // none for a read that needs no device exchange
    std::optional<uint8_t> featureIndex; // none exactly when featureID is
    bool valueRead = false;
    double durationMilliseconds = 0; // wall-clock, never negative
    std::optional<std::string> failureDescription;
    std::optional<std::string> errorClass; // only for a time-out or a HID++ 1.0 error

    bool operator==(const DeviceTelemetryReadDiagnostic&) const = default;
};

} // namespace korvel
