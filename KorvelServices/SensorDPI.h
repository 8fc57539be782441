#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace korvel {

// The DPI to set on one sensor (index 0 is the first).
struct SensorDPI {
    int64_t sensorIndex = 0;
    int64_t dpi = 0;

    bool operator==(const SensorDPI&) const = default;

    nlohmann::json toJSON() const;
    // Both keys are required. Throws JSONDecodingError; `path` names the value in it.
    static SensorDPI fromJSON(const nlohmann::json& json, const std::string& path = "");
};

} // namespace korvel
