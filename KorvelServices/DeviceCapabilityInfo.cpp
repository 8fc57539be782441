/*
 * Builds DeviceCapabilityInfo values and converts them to and from JSON. Operations travel as
 * text: toJSON writes each operation's rawValue. Both fromJSON and withOperationTexts turn texts
 * back into operations through parseDeviceCapabilityOperationList.
 */
#include "KorvelServices/DeviceCapabilityInfo.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

DeviceCapabilityInfo DeviceCapabilityInfo::withOperationTexts(std::string featureID, std::string name,
                                                              std::string state, std::optional<int64_t> featureIndex,
                                                              const std::vector<std::string>& operations) {
    // The string arguments are moved into the result, so the caller's copies are spent.
    return {std::move(featureID), std::move(name), std::move(state), featureIndex,
            parseDeviceCapabilityOperationList(operations)};
}

nlohmann::json DeviceCapabilityInfo::toJSON() const {
    nlohmann::json json = {{"featureID", featureID}, {"name", name}, {"state", state}};
    JSONWriter::setOptional(json, "featureIndex", featureIndex);
    json["operations"] = nlohmann::json::array();
    // The operations array is always written, empty when there are none, while featureIndex goes
    // through setOptional.
    for (const auto operation : operations) json["operations"].push_back(std::string(rawValue(operation)));
    return json;
}

DeviceCapabilityInfo DeviceCapabilityInfo::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // A missing list reads as no operations; texts that name no operation are dropped, not errors.
    auto operationTexts = reader.optionalList<std::string>("operations", JSONReader::stringAt);
    // C++ leaves the order in which these function arguments are evaluated unspecified. So when
    // several keys are bad, which decoding error is thrown first is not fixed.
    return withOperationTexts(reader.requiredString("featureID"), reader.requiredString("name"),
                              reader.requiredString("state"), reader.optionalInt64("featureIndex"),
                              operationTexts.value_or(std::vector<std::string>()));
}

} // namespace korvel
