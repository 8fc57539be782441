#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// How a stored profile sets up one button control.
struct SavedButtonMapping {
    uint16_t controlId = 0;
    // The control the button acts as; none when it keeps its own function.
    std::optional<uint16_t> remappedTo;
    // Its events go to the host instead of its native function.
    bool diverted = false;

    bool operator==(const SavedButtonMapping&) const = default;

    nlohmann::json toJSON() const;
    // "controlId" is required; a missing "remappedTo" means not remapped, a missing "diverted"
    // false. Throws JSONDecodingError; `path` names the value in it.
    static SavedButtonMapping fromJSON(const nlohmann::json& json, const std::string& path = "");
};

} // namespace korvel
