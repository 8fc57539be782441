#pragma once

#include "KorvelServices/TelemetryDiagnosticSample.h"
#include "KorvelServices/TelemetryFeatureIndex.h"
#include "KorvelServices/TelemetryReadDiagnostic.h"
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"
#include "features/DeviceSnapshot.h"
#include "features/DeviceTelemetryReadDiagnostic.h"
#include "features/FeatureDiscoveryDiagnostics.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The runtime's short history for the device page and the support report: one sample per
// telemetry read, failed refresh and feature discovery, the quality word of the newest sample, and
// the wake-recovery events. Every stored sample sets the quality.
struct RuntimeDiagnostics {
    using WallClockTime = std::chrono::system_clock::time_point;

    // The target as the runtime knows it when a sample is taken.
    struct Subject {
        std::optional<std::string> deviceName;
        std::optional<uint16_t> productID;
        std::optional<std::string> connectionType;
        std::map<uint16_t, uint8_t> featureIndexCache;
    };

    static constexpr int notableProbeLineLimit = 12;

    std::vector<TelemetryDiagnosticSample> telemetryDiagnosticSamples; // oldest first, the newest 200
    std::string telemetryQuality = TelemetryDiagnosticSample::unavailable;
    std::vector<WakeRecoveryLifecycleEvent> wakeRecoveryLifecycleEvents; // oldest first, the newest 50

    // "unavailable" without any reading; "degraded" with a partial failure or a read that gave no
    // value; else "stable".
    static std::string qualityOf(const DeviceSnapshot& snapshot, const std::vector<std::string>& partialFailures);
    // Ascending by "0x%04X" text, which is the numeric order of the ids.
    static std::vector<TelemetryFeatureIndex> telemetryFeatureIndices(const std::map<uint16_t, uint8_t>& cache);
    static TelemetryReadDiagnostic readDiagnostic(const DeviceTelemetryReadDiagnostic& diagnostic);

    // `partialFailures` is what the refresh's merge kept; the readings are the raw ones.
    void recordTelemetryDiagnostic(const Subject& subject, const DeviceSnapshot& snapshot,
                                   std::vector<std::string> partialFailures, WallClockTime now);
    void recordTelemetryFailureDiagnostic(const Subject& subject, const std::string& message,
                                          std::optional<std::string> errorClass, WallClockTime now);
    // Also for a discovery that found nothing.
    void recordFeatureDiscoveryDiagnostic(const Subject& subject, const FeatureDiscoveryDiagnostics& discovery,
                                          WallClockTime now);

    void appendTelemetryDiagnosticSample(TelemetryDiagnosticSample sample);
    void appendWakeRecoveryLifecycleEvent(WakeRecoveryLifecycleEvent event);

private:
    static TelemetryDiagnosticSample sampleOf(const Subject& subject, std::string quality, WallClockTime now);
};

} // namespace korvel
