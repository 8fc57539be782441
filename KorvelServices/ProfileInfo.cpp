/*
 * Converts ProfileInfo to and from JSON; every field is written and every field is required on
 * read, so a summary missing any key fails with JSONDecodingError.
 */
#include "KorvelServices/ProfileInfo.h"

#include "KorvelServices/JSONReader.h"

namespace korvel {

nlohmann::json ProfileInfo::toJSON() const {
    nlohmann::json json = {{"name", name},
                           {"isActive", isActive},
                           {"dpiSettings", nlohmann::json::array()},
                           {"pollingRateHz", pollingRateHz}};
    // dpiSettings is created as an empty array first, so an empty list is written as [] rather
    // than null; each setting then appends its own JSON.
    for (const auto& setting : dpiSettings) json["dpiSettings"].push_back(setting.toJSON());
    return json;
}

ProfileInfo ProfileInfo::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.requiredString("name"), reader.requiredBool("isActive"),
            reader.requiredList<DPISetting>("dpiSettings", DPISetting::fromJSON),
            reader.requiredInt64("pollingRateHz")};
}

} // namespace korvel
