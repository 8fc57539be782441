#pragma once

#include "hidpp/BatteryStatus.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// The runtime's battery state of the active device.
struct BatteryResult {
    std::optional<int64_t> percentage;
    std::optional<std::string> status; // statusText of the held BatteryStatus
    std::optional<std::string> deviceName;

    // "discharging", "charging", "almost_full", "charged", "slow_recharge", "invalid_battery",
    // "thermal_error"; none without a status.
    static std::optional<std::string> statusText(std::optional<BatteryStatus> status);

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static BatteryResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const BatteryResult&) const = default;
};

} // namespace korvel
