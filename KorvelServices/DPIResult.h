#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The runtime's DPI state of the active device.
struct DPIResult {
    std::optional<int64_t> currentDPI;
    std::optional<int64_t> defaultDPI;
    std::optional<std::vector<int64_t>> supportedValues;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DPIResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DPIResult&) const = default;
};

} // namespace korvel
