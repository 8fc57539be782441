#include "KorvelServices/TelemetryDiagnosticSample.h"

#include "KorvelServices/RecordJSON.h"

#include <algorithm>

namespace korvel {

using namespace recordjson;

std::string TelemetryDiagnosticSample::qualityOf(const std::optional<int64_t>& batteryPercent,
                                                 const std::optional<int64_t>& currentDPI,
                                                 const std::optional<int64_t>& defaultDPI,
                                                 const std::optional<int64_t>& pollingRateHz,
                                                 const std::vector<std::string>& partialFailures,
                                                 const std::vector<TelemetryReadDiagnostic>& readDiagnostics) {
    if (!batteryPercent && !currentDPI && !defaultDPI && !pollingRateHz) return unavailable;
    const bool everyReadValid = std::all_of(readDiagnostics.begin(), readDiagnostics.end(),
                                            [](const auto& diagnostic) { return diagnostic.valueRead; });
    return partialFailures.empty() && everyReadValid ? stable : degraded;
}

void TelemetryDiagnosticSample::append(std::vector<TelemetryDiagnosticSample>& samples,
                                       TelemetryDiagnosticSample sample) {
    samples.push_back(std::move(sample));
    if (samples.size() > maximumKept) {
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - maximumKept));
    }
}

nlohmann::json TelemetryDiagnosticSample::toJSON() const {
    Json json = {{"capturedAt", dateJSON(capturedAt)},
                 {"quality", quality},
                 {"featureIndices", Json::array()},
                 {"partialFailures", partialFailures},
                 {"readDiagnostics", Json::array()}};
    setOptional(json, "deviceName", deviceName);
    setOptional(json, "productID", productID);
    setOptional(json, "transport", transport);
    for (const auto& row : featureIndices) json["featureIndices"].push_back(row.toJSON());
    setOptional(json, "batteryPercent", batteryPercent);
    setOptional(json, "currentDPI", currentDPI);
    setOptional(json, "defaultDPI", defaultDPI);
    setOptional(json, "pollingRateHz", pollingRateHz);
    for (const auto& diagnostic : readDiagnostics) json["readDiagnostics"].push_back(diagnostic.toJSON());
    setOptional(json, "errorClass", errorClass);
    setOptional(json, "errorMessage", errorMessage);
    return json;
}

TelemetryDiagnosticSample TelemetryDiagnosticSample::fromJSON(const nlohmann::json& json) {
    requireObject(json, "TelemetryDiagnosticSample");
    return {requireDate(json, "capturedAt"),
            requireString(json, "quality"),
            optionalString(json, "deviceName"),
            optionalUInt16(json, "productID"),
            optionalString(json, "transport"),
            readList<TelemetryFeatureIndex>(
                requireArray(json, "featureIndices"), "featureIndices",
                [](const Json& element, const std::string&) { return TelemetryFeatureIndex::fromJSON(element); }),
            optionalInteger(json, "batteryPercent"),
            optionalInteger(json, "currentDPI"),
            optionalInteger(json, "defaultDPI"),
            optionalInteger(json, "pollingRateHz"),
            readList<std::string>(requireArray(json, "partialFailures"), "partialFailures", stringValue),
            readList<TelemetryReadDiagnostic>(
                requireArray(json, "readDiagnostics"), "readDiagnostics",
                [](const Json& element, const std::string&) { return TelemetryReadDiagnostic::fromJSON(element); }),
            optionalString(json, "errorClass"),
            optionalString(json, "errorMessage")};
}

} // namespace korvel
