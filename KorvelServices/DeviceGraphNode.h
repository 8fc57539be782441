#pragma once

#include "KorvelServices/DeviceCapabilityInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One node of the device graph: a receiver, or a target (a mouse reached directly or through a
// receiver slot). Ids are built by DeviceGraphNodeID.
struct DeviceGraphNode {
    std::string id;
    std::string kind; // "receiver" or "target"
    std::string name;
    std::optional<uint16_t> productID;
    std::string connectionType; // "unifyingReceiver", "bluetooth" or "unknown"
    bool isConnected = false;
    std::optional<std::string> parentID;
    std::optional<int64_t> deviceIndex;
    std::vector<DeviceCapabilityInfo> capabilities;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DeviceGraphNode fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DeviceGraphNode&) const = default;
};

} // namespace korvel
