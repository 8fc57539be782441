/*
 * Formats feature ids as hexadecimal text and converts feature-index rows to and from JSON.
 */
#include "KorvelServices/TelemetryFeatureIndex.h"

#include "KorvelServices/JSONReader.h"

#include <fmt/format.h>

namespace korvel {

// Four upper-case digits with leading zeros: 6916 gives 0x1B04 and 1 gives 0x0001, so the texts
// sort in numeric order.
std::string TelemetryFeatureIndex::featureIDText(uint16_t featureID) { return fmt::format("0x{:04X}", featureID); }

nlohmann::json TelemetryFeatureIndex::toJSON() const { return {{"featureID", featureID}, {"index", index}}; }

TelemetryFeatureIndex TelemetryFeatureIndex::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.requiredString("featureID"), reader.requiredInt64("index")};
}

} // namespace korvel
