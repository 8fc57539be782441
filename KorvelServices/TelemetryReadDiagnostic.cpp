#include "KorvelServices/TelemetryReadDiagnostic.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json TelemetryReadDiagnostic::toJSON() const {
    Json json = {{"label", label}, {"valueRead", valueRead}, {"durationMilliseconds", durationMilliseconds}};
    setOptional(json, "featureID", featureID);
    setOptional(json, "featureIndex", featureIndex);
    setOptional(json, "failureDescription", failureDescription);
    setOptional(json, "errorClass", errorClass);
    return json;
}

TelemetryReadDiagnostic TelemetryReadDiagnostic::fromJSON(const nlohmann::json& json) {
    requireObject(json, "TelemetryReadDiagnostic");
    return {requireString(json, "label"),
            optionalString(json, "featureID"),
            optionalInteger(json, "featureIndex"),
            requireBool(json, "valueRead"),
            requireNumber(json, "durationMilliseconds"),
            optionalString(json, "failureDescription"),
            optionalString(json, "errorClass")};
}

} // namespace korvel
