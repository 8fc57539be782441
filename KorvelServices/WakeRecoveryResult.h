#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

struct WakeRecoveryLifecycleEvent;

// What a completed wake recovery returns: the values of its "completed" event.
struct WakeRecoveryResult {
    int64_t generation = 0;
    std::vector<uint16_t> matchedReceiverProductIDs;
    std::optional<uint16_t> adoptedTargetProductID;
    std::optional<uint8_t> adoptedSlot;
    std::optional<std::string> telemetryQuality;
    std::optional<std::string> transportIdentityHash;

    static WakeRecoveryResult fromCompletedEvent(const WakeRecoveryLifecycleEvent& event);

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static WakeRecoveryResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const WakeRecoveryResult&) const = default;
};

} // namespace korvel
