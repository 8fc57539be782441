#include "KorvelServices/TelemetryFeatureIndex.h"

#include "KorvelServices/RecordJSON.h"

#include <fmt/format.h>

namespace korvel {

using namespace recordjson;

std::string TelemetryFeatureIndex::featureIDText(uint16_t featureID) { return fmt::format("0x{:04X}", featureID); }

nlohmann::json TelemetryFeatureIndex::toJSON() const { return {{"featureID", featureID}, {"index", index}}; }

TelemetryFeatureIndex TelemetryFeatureIndex::fromJSON(const nlohmann::json& json) {
    requireObject(json, "TelemetryFeatureIndex");
    return {requireString(json, "featureID"), requireInteger(json, "index")};
}

} // namespace korvel
