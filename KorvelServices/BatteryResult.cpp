#include "KorvelServices/BatteryResult.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

std::optional<std::string> BatteryResult::statusText(std::optional<BatteryStatus> status) {
    if (!status) return std::nullopt;
    switch (*status) {
    case BatteryStatus::discharging: return "discharging";
    case BatteryStatus::charging: return "charging";
    case BatteryStatus::almostFull: return "almost_full";
    case BatteryStatus::charged: return "charged";
    case BatteryStatus::slowRecharge: return "slow_recharge";
    case BatteryStatus::invalidBattery: return "invalid_battery";
    case BatteryStatus::thermalError: return "thermal_error";
    }
    return std::nullopt;
}

nlohmann::json BatteryResult::toJSON() const {
    Json json = Json::object();
    setOptional(json, "percentage", percentage);
    setOptional(json, "status", status);
    setOptional(json, "deviceName", deviceName);
    return json;
}

BatteryResult BatteryResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "BatteryResult");
    return {optionalInteger(json, "percentage"), optionalString(json, "status"), optionalString(json, "deviceName")};
}

} // namespace korvel
