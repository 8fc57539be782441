#pragma once

#include "hidpp/DeviceCapabilityOperation.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One HID++ 2.0 feature of one device-graph node.
struct DeviceCapabilityInfo {
    std::string featureID; // "0x%04X"
    std::string name;
    std::string state; // "available", "unavailable" or "expected"
    std::optional<int64_t> featureIndex;
    std::vector<DeviceCapabilityOperation> operations;

    // The operations given as texts, read as the JSON form reads them (trimmed, lower-cased,
    // unknown texts dropped).
    static DeviceCapabilityInfo withOperationTexts(std::string featureID, std::string name, std::string state,
                                                   std::optional<int64_t> featureIndex,
                                                   const std::vector<std::string>& operations);

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DeviceCapabilityInfo fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DeviceCapabilityInfo&) const = default;
};

} // namespace korvel
