#include "KorvelServices/ProfilesResult.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json ProfilesResult::toJSON() const {
    Json json = {{"profiles", Json::array()}};
    for (const auto& profile : profiles) json["profiles"].push_back(profile.toJSON());
    return json;
}

ProfilesResult ProfilesResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "ProfilesResult");
    return {
        readList<ProfileInfo>(requireArray(json, "profiles"), "profiles",
                              [](const Json& element, const std::string&) { return ProfileInfo::fromJSON(element); })};
}

} // namespace korvel
