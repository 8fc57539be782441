#include "KorvelServices/DeviceCapabilityInfo.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

DeviceCapabilityInfo DeviceCapabilityInfo::withOperationTexts(std::string featureID, std::string name,
                                                              std::string state, std::optional<int64_t> featureIndex,
                                                              const std::vector<std::string>& operations) {
    return {std::move(featureID), std::move(name), std::move(state), featureIndex,
            parseDeviceCapabilityOperationList(operations)};
}

nlohmann::json DeviceCapabilityInfo::toJSON() const {
    Json json = {{"featureID", featureID}, {"name", name}, {"state", state}};
    setOptional(json, "featureIndex", featureIndex);
    json["operations"] = Json::array();
    for (const auto operation : operations) json["operations"].push_back(std::string(rawValue(operation)));
    return json;
}

DeviceCapabilityInfo DeviceCapabilityInfo::fromJSON(const nlohmann::json& json) {
    requireObject(json, "DeviceCapabilityInfo");
    std::vector<std::string> operationTexts;
    // A missing list reads as no operations; texts that name no operation are dropped, not errors.
    if (const Json* operations = optionalArray(json, "operations")) {
        operationTexts = readList<std::string>(*operations, "operations", stringValue);
    }
    return withOperationTexts(requireString(json, "featureID"), requireString(json, "name"),
                              requireString(json, "state"), optionalInteger(json, "featureIndex"), operationTexts);
}

} // namespace korvel
