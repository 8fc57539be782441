/*
 * Converts ProfilesResult to and from JSON; "profiles" is always written, as [] when empty, and
 * required on read, each element read by ProfileInfo::fromJSON.
 */
#include "KorvelServices/ProfilesResult.h"

#include "KorvelServices/JSONReader.h"

namespace korvel {

nlohmann::json ProfilesResult::toJSON() const {
    nlohmann::json json = {{"profiles", nlohmann::json::array()}};
    for (const auto& profile : profiles) json["profiles"].push_back(profile.toJSON());
    return json;
}

ProfilesResult ProfilesResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.requiredList<ProfileInfo>("profiles", ProfileInfo::fromJSON)};
}

} // namespace korvel
