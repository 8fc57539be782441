/*
 * Decides a sample's quality text, keeps a caller's sample history bounded, and converts samples
 * to and from JSON. qualityOf takes the values a sample holds and returns one of the three quality
 * constants. append trims the caller's vector in place. toJSON and fromJSON mirror each other,
 * with nested feature rows and read diagnostics handled by those types' own toJSON and fromJSON.
 */
#include "KorvelServices/TelemetryDiagnosticSample.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

#include <algorithm>

namespace korvel {

std::string TelemetryDiagnosticSample::qualityOf(const std::optional<int64_t>& batteryPercent,
                                                 const std::optional<int64_t>& currentDPI,
                                                 const std::optional<int64_t>& defaultDPI,
                                                 const std::optional<int64_t>& pollingRateHz,
                                                 const std::vector<std::string>& partialFailures,
                                                 const std::vector<TelemetryReadDiagnostic>& readDiagnostics) {
    // Any one of the four numbers moves past "unavailable"; for example, a sample with only
    // pollingRateHz set goes on to the checks below.
    if (!batteryPercent && !currentDPI && !defaultDPI && !pollingRateHz) return unavailable;
    // std::all_of yields true for an empty vector, so a sample with no read diagnostics can still
    // be stable.
    const bool everyReadValid = std::all_of(readDiagnostics.begin(), readDiagnostics.end(),
                                            [](const auto& diagnostic) { return diagnostic.valueRead; });
    // Example: battery 80, no partial failures and one diagnostic with valueRead false gives
    // degraded; a single partialFailures entry alone also gives degraded.
    return partialFailures.empty() && everyReadValid ? stable : degraded;
}

void TelemetryDiagnosticSample::append(std::vector<TelemetryDiagnosticSample>& samples,
                                       TelemetryDiagnosticSample sample) {
    samples.push_back(std::move(sample));
    // Erases the excess from the front, where the oldest samples sit: with 201 present, one is
    // dropped. A longer vector passed in is trimmed in a single erase.
    if (samples.size() > maximumKept) {
        samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - maximumKept));
    }
}

nlohmann::json TelemetryDiagnosticSample::toJSON() const {
    // The arrays start empty so that both lists appear as [] even with no rows, which fromJSON's
    // required lists need.
    nlohmann::json json = {{"capturedAt", JSONWriter::date(capturedAt)},
                           {"quality", quality},
                           {"featureIndices", nlohmann::json::array()},
                           {"partialFailures", partialFailures},
                           {"readDiagnostics", nlohmann::json::array()}};
    // Optional members are written only when set, so an absent key decodes back to none.
    JSONWriter::setOptional(json, "deviceName", deviceName);
    JSONWriter::setOptional(json, "productID", productID);
    JSONWriter::setOptional(json, "transport", transport);
    for (const auto& row : featureIndices) json["featureIndices"].push_back(row.toJSON());
    JSONWriter::setOptional(json, "batteryPercent", batteryPercent);
    JSONWriter::setOptional(json, "currentDPI", currentDPI);
    JSONWriter::setOptional(json, "defaultDPI", defaultDPI);
    JSONWriter::setOptional(json, "pollingRateHz", pollingRateHz);
    for (const auto& diagnostic : readDiagnostics) json["readDiagnostics"].push_back(diagnostic.toJSON());
    JSONWriter::setOptional(json, "errorClass", errorClass);
    JSONWriter::setOptional(json, "errorMessage", errorMessage);
    return json;
}

TelemetryDiagnosticSample TelemetryDiagnosticSample::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // Values follow the struct's field order for aggregate initialisation, and a braced list
    // evaluates left to right, so the first bad member in this order is the one reported.
    return {reader.requiredDate("capturedAt", JSONReader::DateText::withFraction),
            reader.requiredString("quality"),
            reader.optionalString("deviceName"),
            reader.optionalUInt16("productID"),
            reader.optionalString("transport"),
            reader.requiredList<TelemetryFeatureIndex>("featureIndices", TelemetryFeatureIndex::fromJSON),
            reader.optionalInt64("batteryPercent"),
            reader.optionalInt64("currentDPI"),
            reader.optionalInt64("defaultDPI"),
            reader.optionalInt64("pollingRateHz"),
            reader.requiredList<std::string>("partialFailures", JSONReader::stringAt),
            reader.requiredList<TelemetryReadDiagnostic>("readDiagnostics", TelemetryReadDiagnostic::fromJSON),
            reader.optionalString("errorClass"),
            reader.optionalString("errorMessage")};
}

} // namespace korvel
