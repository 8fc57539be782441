#pragma once

#include "KorvelServices/ProfileInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace korvel {

// The profile summaries in list order.
struct ProfilesResult {
    std::vector<ProfileInfo> profiles;

    nlohmann::json toJSON() const;
    // Throws RecordDecodingError.
    static ProfilesResult fromJSON(const nlohmann::json& json);

    bool operator==(const ProfilesResult&) const = default;
};

} // namespace korvel
