#pragma once

#include "KorvelServices/TelemetryFeatureIndex.h"
#include "KorvelServices/TelemetryReadDiagnostic.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One diagnostic sample: recorded after every telemetry refresh and every feature-discovery probe.
struct TelemetryDiagnosticSample {
    std::chrono::system_clock::time_point capturedAt;
    std::string quality; // "stable", "degraded" or "unavailable"
    std::optional<std::string> deviceName;
    std::optional<uint16_t> productID;
    std::optional<std::string> transport;
    std::vector<TelemetryFeatureIndex> featureIndices;
    // As read from the device, before the stability filter.
    std::optional<int64_t> batteryPercent;
    std::optional<int64_t> currentDPI;
    std::optional<int64_t> defaultDPI;
    std::optional<int64_t> pollingRateHz;
    std::vector<std::string> partialFailures;
    std::vector<TelemetryReadDiagnostic> readDiagnostics;
    std::optional<std::string> errorClass;
    std::optional<std::string> errorMessage;

    static constexpr const char* stable = "stable";
    static constexpr const char* degraded = "degraded";
    static constexpr const char* unavailable = "unavailable";

    // Appended to partialFailures, in this order, for readings the stability filter rejected.
    static constexpr const char* batteryRejected = "battery readback rejected by stability filter";
    static constexpr const char* dpiRejected = "DPI readback rejected by stability filter";
    static constexpr const char* defaultDPIRejected = "default DPI readback rejected by stability filter";
    static constexpr const char* pollingRateRejected = "polling-rate readback rejected by stability filter";

    // The runtime keeps the newest 200 samples.
    static constexpr std::size_t maximumKept = 200;

    // Quality of a successful refresh: "unavailable" without any of the four numbers; "stable" with
    // no partial failure and every read valid (none counts as all valid); else "degraded".
    static std::string qualityOf(const std::optional<int64_t>& batteryPercent, const std::optional<int64_t>& currentDPI,
                                 const std::optional<int64_t>& defaultDPI, const std::optional<int64_t>& pollingRateHz,
                                 const std::vector<std::string>& partialFailures,
                                 const std::vector<TelemetryReadDiagnostic>& readDiagnostics);

    // Adds `sample` at the end and drops the oldest so that at most maximumKept remain.
    static void append(std::vector<TelemetryDiagnosticSample>& samples, TelemetryDiagnosticSample sample);

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static TelemetryDiagnosticSample fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const TelemetryDiagnosticSample&) const = default;
};

} // namespace korvel
