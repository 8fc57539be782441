#pragma once

#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The device inventory snapshot: the flat list and the graph, taken together.
struct DeviceListResult {
    std::vector<DeviceInfo> devices;
    std::optional<DeviceGraphResult> graph;
    // A Bolt receiver's pairing in progress: how the user enters the passkey on the new device,
    // while the receiver waits for it; and why the last pairing failed, until the next one starts.
    std::optional<std::string> receiverPairingPrompt = std::nullopt;
    std::optional<std::string> receiverPairingFailure = std::nullopt;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DeviceListResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DeviceListResult&) const = default;
};

} // namespace korvel
