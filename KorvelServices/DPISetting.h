#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

namespace korvel {

// One sensor's resolution inside a profile summary.
struct DPISetting {
    int64_t sensorIndex = 0;
    int64_t dpi = 0;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static DPISetting fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const DPISetting&) const = default;
};

} // namespace korvel
