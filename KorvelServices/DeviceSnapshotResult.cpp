/*
 * Round-trips the runtime's telemetry snapshot as JSON. toJSON always writes isConnected,
 * telemetryQuality and both lists, and sends the seven optional fields through
 * JSONWriter::setOptional. fromJSON reads the same keys back through a JSONReader, requiring the
 * four keys toJSON always writes.
 */
#include "KorvelServices/DeviceSnapshotResult.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

// The lists start as empty arrays, so an empty vector still writes []; the loops below append into
// them in stored order, oldest first.
nlohmann::json DeviceSnapshotResult::toJSON() const {
    nlohmann::json json = {{"isConnected", isConnected},
                           {"telemetryQuality", telemetryQuality},
                           {"telemetryDiagnostics", nlohmann::json::array()},
                           {"wakeRecoveryEvents", nlohmann::json::array()}};
    JSONWriter::setOptional(json, "deviceName", deviceName);
    JSONWriter::setOptional(json, "batteryPercent", batteryPercent);
    JSONWriter::setOptional(json, "batteryStatus", batteryStatus);
    JSONWriter::setOptional(json, "currentDPI", currentDPI);
    JSONWriter::setOptional(json, "defaultDPI", defaultDPI);
    JSONWriter::setOptional(json, "pollingRateHz", pollingRateHz);
    JSONWriter::setOptional(json, "runtimeError", runtimeError);
    for (const auto& sample : telemetryDiagnostics) json["telemetryDiagnostics"].push_back(sample.toJSON());
    for (const auto& event : wakeRecoveryEvents) json["wakeRecoveryEvents"].push_back(event.toJSON());
    return json;
}

// The braced list fills the aggregate by position, so its order must match the field declarations.
// Swapping two optionalInt64 lines would still compile and silently exchange, say, currentDPI and
// defaultDPI. The list is evaluated left to right, so the first bad key in this order is the one
// reported.
DeviceSnapshotResult DeviceSnapshotResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {
        reader.optionalString("deviceName"),
        reader.requiredBool("isConnected"),
        reader.optionalInt64("batteryPercent"),
        reader.optionalString("batteryStatus"),
        reader.optionalInt64("currentDPI"),
        reader.optionalInt64("defaultDPI"),
        reader.optionalInt64("pollingRateHz"),
        reader.optionalString("runtimeError"),
        reader.requiredString("telemetryQuality"),
        reader.requiredList<TelemetryDiagnosticSample>("telemetryDiagnostics", TelemetryDiagnosticSample::fromJSON),
        reader.requiredList<WakeRecoveryLifecycleEvent>("wakeRecoveryEvents", WakeRecoveryLifecycleEvent::fromJSON)};
}

} // namespace korvel
