#pragma once

#include "KorvelServices/WheelModeSetting.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The runtime's wheel state of the active device.
struct WheelModeResult {
    std::optional<WheelModeSetting> currentMode;
    // SmartShift threshold; 50 stands for a ratchet that is always engaged.
    std::optional<int64_t> threshold;
    // All three modes once the device's SmartShift feature was read or written; none before.
    std::optional<std::vector<WheelModeSetting>> supportedModes;
    std::optional<bool> hiResScrollEnabled;
    std::optional<bool> scrollInverted;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static WheelModeResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const WheelModeResult&) const = default;
};

} // namespace korvel
