#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// One entry of the flat device list.
struct DeviceInfo {
    // The runtime always fills it; a consumer that meets none derives a node id itself.
    std::optional<std::string> id;
    std::string name;
    uint16_t productID = 0;
    std::string connectionType;
    bool isConnected = false;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DeviceInfo fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DeviceInfo&) const = default;
};

} // namespace korvel
