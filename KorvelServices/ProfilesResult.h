#pragma once

#include "KorvelServices/ProfileInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace korvel {

// The profile summaries in list order.
struct ProfilesResult {
    std::vector<ProfileInfo> profiles;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static ProfilesResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const ProfilesResult&) const = default;
};

} // namespace korvel
