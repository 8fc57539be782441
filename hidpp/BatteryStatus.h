#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel {

// Battery status; raw values are the wire values 0 to 6 of feature 0x1000 (0x1004 maps its own
// charging status byte onto these cases: Battery::chargingStatus).
enum class BatteryStatus : uint8_t {
    discharging = 0,
    charging = 1,
    almostFull = 2,
    charged = 3,
    slowRecharge = 4,
    invalidBattery = 5,
    thermalError = 6,
};

inline constexpr std::array<BatteryStatus, 7> batteryStatusAllCases = {
    BatteryStatus::discharging,  BatteryStatus::charging,       BatteryStatus::almostFull,   BatteryStatus::charged,
    BatteryStatus::slowRecharge, BatteryStatus::invalidBattery, BatteryStatus::thermalError,
};

constexpr uint8_t rawValue(BatteryStatus status) { return static_cast<uint8_t>(status); }

// None for 7 and above.
constexpr std::optional<BatteryStatus> batteryStatusFromRawValue(uint8_t raw) {
    if (raw > 6) return std::nullopt;
    return static_cast<BatteryStatus>(raw);
}

// The case name, e.g. "almostFull".
constexpr std::string_view caseName(BatteryStatus status) {
    switch (status) {
    case BatteryStatus::discharging: return "discharging";
    case BatteryStatus::charging: return "charging";
    case BatteryStatus::almostFull: return "almostFull";
    case BatteryStatus::charged: return "charged";
    case BatteryStatus::slowRecharge: return "slowRecharge";
    case BatteryStatus::invalidBattery: return "invalidBattery";
    case BatteryStatus::thermalError: return "thermalError";
    }
    return "";
}

} // namespace korvel
