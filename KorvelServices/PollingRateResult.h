#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The runtime's report-rate state of the active device.
struct PollingRateResult {
    std::optional<int64_t> currentHz;
    std::optional<std::vector<int64_t>> supportedHz;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static PollingRateResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const PollingRateResult&) const = default;
};

} // namespace korvel
