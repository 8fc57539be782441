#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// The outcome of one timed telemetry read.
struct TelemetryReadDiagnostic {
    std::string label;
    std::optional<std::string> featureID; // "0x%04X"; none for a read without a HID++ 2.0 feature
    std::optional<int64_t> featureIndex;
    bool valueRead = false;
    double durationMilliseconds = 0;
    std::optional<std::string> failureDescription;
    std::optional<std::string> errorClass;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static TelemetryReadDiagnostic fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const TelemetryReadDiagnostic&) const = default;
};

} // namespace korvel
