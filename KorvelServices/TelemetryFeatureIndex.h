#pragma once

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// One row of a device's HID++ feature-index table.
struct TelemetryFeatureIndex {
    std::string featureID; // "0x%04X"
    int64_t index = 0;

    // One row per (feature id, index) entry of a feature-index cache, ascending by feature id text
    // (for the fixed "0x%04X" form the same as numeric order).
    template <typename FeatureIndexCache>
    static std::vector<TelemetryFeatureIndex> table(const FeatureIndexCache& cache) {
        std::vector<TelemetryFeatureIndex> rows;
        for (const auto& [featureID, index] : cache) {
            rows.push_back({featureIDText(static_cast<uint16_t>(featureID)), static_cast<int64_t>(index)});
        }
        std::sort(rows.begin(), rows.end(),
                  [](const auto& left, const auto& right) { return left.featureID < right.featureID; });
        return rows;
    }

    static std::string featureIDText(uint16_t featureID);

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static TelemetryFeatureIndex fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const TelemetryFeatureIndex&) const = default;
};

} // namespace korvel
