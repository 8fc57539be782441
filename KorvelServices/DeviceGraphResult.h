#pragma once

#include "KorvelServices/DeviceGraphNode.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The whole device graph at one moment.
struct DeviceGraphResult {
    std::vector<DeviceGraphNode> nodes;
    std::optional<std::string> activeTargetID;
    std::optional<std::string> activeReceiverID;
    // The runtime's target-session counter; tells an older device session from the current one.
    std::optional<int64_t> sessionGeneration;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DeviceGraphResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DeviceGraphResult&) const = default;
};

} // namespace korvel
