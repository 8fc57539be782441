#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// One milestone of a recovery after system wake: "started", then "completed" or "failed".
struct WakeRecoveryLifecycleEvent {
    enum class Kind { started, completed, failed };

    Kind kind = Kind::started;
    std::chrono::system_clock::time_point capturedAt;
    int64_t generation = 0;
    std::optional<int64_t> elapsedMilliseconds;
    std::optional<uint16_t> previousTargetProductID;
    std::optional<uint16_t> previousReceiverProductID;
    std::optional<uint8_t> previousSlot;
    std::vector<uint16_t> matchedReceiverProductIDs;
    std::optional<uint16_t> adoptedTargetProductID;
    std::optional<uint8_t> adoptedSlot;
    std::optional<std::string> telemetryQuality;
    std::optional<std::string> transportIdentityHash;
    std::optional<std::string> stage;
    std::optional<std::string> errorClass;
    std::optional<int64_t> matchedDeviceCount;

    // The runtime keeps the newest 50 events.
    static constexpr std::size_t maximumKept = 50;

    static std::string_view kindText(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);

    // None for an absent or empty identity; else the first 8 bytes of SHA-256 over its UTF-8 bytes
    // in upper-case hexadecimal (16 characters). Only this digest of the identity leaves the runtime.
    static std::optional<std::string> transportIdentityHashOf(const std::optional<std::string>& transportIdentity);

    // Adds `event` at the end and drops the oldest so that at most maximumKept remain.
    static void append(std::vector<WakeRecoveryLifecycleEvent>& events, WakeRecoveryLifecycleEvent event);

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static WakeRecoveryLifecycleEvent fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const WakeRecoveryLifecycleEvent&) const = default;
};

} // namespace korvel
