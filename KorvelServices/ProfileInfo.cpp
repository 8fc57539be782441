#include "KorvelServices/ProfileInfo.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json ProfileInfo::toJSON() const {
    Json json = {
        {"name", name}, {"isActive", isActive}, {"dpiSettings", Json::array()}, {"pollingRateHz", pollingRateHz}};
    for (const auto& setting : dpiSettings) json["dpiSettings"].push_back(setting.toJSON());
    return json;
}

ProfileInfo ProfileInfo::fromJSON(const nlohmann::json& json) {
    requireObject(json, "ProfileInfo");
    return {requireString(json, "name"), requireBool(json, "isActive"),
            readList<DPISetting>(requireArray(json, "dpiSettings"), "dpiSettings",
                                 [](const Json& element, const std::string&) { return DPISetting::fromJSON(element); }),
            requireInteger(json, "pollingRateHz")};
}

} // namespace korvel
