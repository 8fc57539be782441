/*
 * Converts one timed read's outcome to and from JSON. label, valueRead and durationMilliseconds
 * are always written and required on reading; the other four members are written only when set and
 * read back as none when absent.
 */
#include "KorvelServices/TelemetryReadDiagnostic.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

nlohmann::json TelemetryReadDiagnostic::toJSON() const {
    nlohmann::json json = {{"label", label}, {"valueRead", valueRead}, {"durationMilliseconds", durationMilliseconds}};
    JSONWriter::setOptional(json, "featureID", featureID);
    JSONWriter::setOptional(json, "featureIndex", featureIndex);
    JSONWriter::setOptional(json, "failureDescription", failureDescription);
    JSONWriter::setOptional(json, "errorClass", errorClass);
    return json;
}

TelemetryReadDiagnostic TelemetryReadDiagnostic::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // The values follow the field order for aggregate initialisation; the duration is read as a
    // double so fractional milliseconds survive.
    return {reader.requiredString("label"),
            reader.optionalString("featureID"),
            reader.optionalInt64("featureIndex"),
            reader.requiredBool("valueRead"),
            reader.requiredDouble("durationMilliseconds"),
            reader.optionalString("failureDescription"),
            reader.optionalString("errorClass")};
}

} // namespace korvel
