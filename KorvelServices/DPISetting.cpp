/*
 * Converts a DPISetting to and from a two-key JSON object; reading requires both sensorIndex and
 * dpi as 64-bit integers.
 */
#include "KorvelServices/DPISetting.h"

#include "KorvelServices/JSONReader.h"

namespace korvel {

nlohmann::json DPISetting::toJSON() const { return {{"sensorIndex", sensorIndex}, {"dpi", dpi}}; }

DPISetting DPISetting::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.requiredInt64("sensorIndex"), reader.requiredInt64("dpi")};
}

} // namespace korvel
