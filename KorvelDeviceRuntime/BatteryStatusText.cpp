#include "KorvelDeviceRuntime/BatteryStatusText.h"

namespace korvel {

std::optional<std::string> batteryStatusText(std::optional<BatteryStatus> status) {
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

} // namespace korvel
