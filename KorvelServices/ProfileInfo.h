#pragma once

#include "KorvelServices/DPISetting.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// A profile in the device layer's summary form.
struct ProfileInfo {
    std::string name;
    bool isActive = false;
    std::vector<DPISetting> dpiSettings;
    int64_t pollingRateHz = 0;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static ProfileInfo fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const ProfileInfo&) const = default;
};

} // namespace korvel
