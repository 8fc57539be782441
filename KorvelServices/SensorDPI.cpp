/*
 * Writes a sensor's index and DPI as a two-member JSON object and reads both back as 64-bit
 * integers, each one required.
 */
#include "KorvelServices/SensorDPI.h"

#include "KorvelServices/JSONReader.h"

#include <nlohmann/json.hpp>

namespace korvel {

nlohmann::json SensorDPI::toJSON() const { return {{"sensorIndex", sensorIndex}, {"dpi", dpi}}; }

SensorDPI SensorDPI::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    const auto sensorIndex = reader.requiredInt64("sensorIndex");
    const auto dpi = reader.requiredInt64("dpi");
    return SensorDPI{sensorIndex, dpi};
}

} // namespace korvel
