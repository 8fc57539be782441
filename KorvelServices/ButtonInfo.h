#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One reprogrammable button control of the active device (feature 0x1B04).
struct ButtonInfo {
    int64_t controlId = 0;
    std::string name;
    int64_t taskId = 0;
    uint16_t flags = 0;
    int64_t position = 0;
    int64_t group = 0;     // 0: no group
    int64_t groupMask = 0; // bit n-1 set: may be remapped into group n
    uint16_t additionalFlags = 0;
    std::vector<int64_t> compatibleControlIds;
    std::optional<int64_t> remappedTo;
    bool isDiverted = false;

    ButtonInfo withCompatibleControlIds(std::vector<int64_t> ids) const;

    // "%04X" control id, then "tid:", "pos:", "group:", "flags:", "extra:" with decimal numbers, joined
    // by "|". A row keeps this identity when only its name, remap target or diversion changes.
    std::string identitySignature() const;

    // The ids of the other controls of `controls` whose group (1 to 64) is in `control`'s group mask,
    // ascending; empty when the control's own group or mask is 0 or less.
    static std::vector<int64_t> compatibleTargets(const ButtonInfo& control, const std::vector<ButtonInfo>& controls);
    // Every control of one read with its compatible targets filled in.
    static std::vector<ButtonInfo> assigningCompatibleTargets(const std::vector<ButtonInfo>& controls);

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static ButtonInfo fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const ButtonInfo&) const = default;
};

} // namespace korvel
