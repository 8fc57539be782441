/*
 * Maps battery status values to their wire text and converts the battery record to and from a JSON
 * object, with each of the three members optional.
 */
#include "KorvelServices/BatteryResult.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

std::optional<std::string> BatteryResult::statusText(std::optional<BatteryStatus> status) {
    if (!status) return std::nullopt;
    // Each enumerator maps to one fixed lower-case text, with underscores separating words.
    switch (*status) {
    case BatteryStatus::discharging: return "discharging";
    case BatteryStatus::charging: return "charging";
    case BatteryStatus::almostFull: return "almost_full";
    case BatteryStatus::charged: return "charged";
    case BatteryStatus::slowRecharge: return "slow_recharge";
    case BatteryStatus::invalidBattery: return "invalid_battery";
    case BatteryStatus::thermalError: return "thermal_error";
    }
    // This line is reached only for a value outside the listed enumerators, which gives no text.
    return std::nullopt;
}

nlohmann::json BatteryResult::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    JSONWriter::setOptional(json, "percentage", percentage);
    JSONWriter::setOptional(json, "status", status);
    JSONWriter::setOptional(json, "deviceName", deviceName);
    return json;
}

BatteryResult BatteryResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // The values are read in member order. Status stays plain text and is not mapped back to a
    // BatteryStatus.
    return {reader.optionalInt64("percentage"), reader.optionalString("status"), reader.optionalString("deviceName")};
}

} // namespace korvel
