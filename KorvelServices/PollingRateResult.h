#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <vector>

namespace korvel {

// The runtime's report-rate state of the active device.
struct PollingRateResult {
    std::optional<int64_t> currentHz;
    std::optional<std::vector<int64_t>> supportedHz;

    nlohmann::json toJSON() const;
    // Throws RecordDecodingError.
    static PollingRateResult fromJSON(const nlohmann::json& json);

    bool operator==(const PollingRateResult&) const = default;
};

} // namespace korvel
