#include "KorvelServices/DeviceSnapshotResult.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json DeviceSnapshotResult::toJSON() const {
    Json json = {{"isConnected", isConnected},
                 {"telemetryQuality", telemetryQuality},
                 {"telemetryDiagnostics", Json::array()},
                 {"wakeRecoveryEvents", Json::array()}};
    setOptional(json, "deviceName", deviceName);
    setOptional(json, "batteryPercent", batteryPercent);
    setOptional(json, "batteryStatus", batteryStatus);
    setOptional(json, "currentDPI", currentDPI);
    setOptional(json, "defaultDPI", defaultDPI);
    setOptional(json, "pollingRateHz", pollingRateHz);
    setOptional(json, "runtimeError", runtimeError);
    for (const auto& sample : telemetryDiagnostics) json["telemetryDiagnostics"].push_back(sample.toJSON());
    for (const auto& event : wakeRecoveryEvents) json["wakeRecoveryEvents"].push_back(event.toJSON());
    return json;
}

DeviceSnapshotResult DeviceSnapshotResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "DeviceSnapshotResult");
    return {optionalString(json, "deviceName"),
            requireBool(json, "isConnected"),
            optionalInteger(json, "batteryPercent"),
            optionalString(json, "batteryStatus"),
            optionalInteger(json, "currentDPI"),
            optionalInteger(json, "defaultDPI"),
            optionalInteger(json, "pollingRateHz"),
            optionalString(json, "runtimeError"),
            requireString(json, "telemetryQuality"),
            readList<TelemetryDiagnosticSample>(
                requireArray(json, "telemetryDiagnostics"), "telemetryDiagnostics",
                [](const Json& element, const std::string&) { return TelemetryDiagnosticSample::fromJSON(element); }),
            readList<WakeRecoveryLifecycleEvent>(
                requireArray(json, "wakeRecoveryEvents"), "wakeRecoveryEvents",
                [](const Json& element, const std::string&) { return WakeRecoveryLifecycleEvent::fromJSON(element); })};
}

} // namespace korvel
