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
    // A receiver's pairing in progress (a Unifying lock open, a Bolt discovery or pairing); what the
    // user is told to do meanwhile (switch the mouse on, enter the passkey); and why the last
    // pairing failed, until the next one starts.
    bool isReceiverPairing = false;
    std::optional<std::string> receiverPairingPrompt = std::nullopt;
    std::optional<std::string> receiverPairingFailure = std::nullopt;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DeviceListResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DeviceListResult&) const = default;
};

} // namespace korvel
