#include "KorvelServices/DeviceGraphNode.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json DeviceGraphNode::toJSON() const {
    Json json = {
        {"id", id}, {"kind", kind}, {"name", name}, {"connectionType", connectionType}, {"isConnected", isConnected}};
    setOptional(json, "productID", productID);
    setOptional(json, "parentID", parentID);
    setOptional(json, "deviceIndex", deviceIndex);
    json["capabilities"] = Json::array();
    for (const auto& capability : capabilities) json["capabilities"].push_back(capability.toJSON());
    return json;
}

DeviceGraphNode DeviceGraphNode::fromJSON(const nlohmann::json& json) {
    requireObject(json, "DeviceGraphNode");
    return {requireString(json, "id"),
            requireString(json, "kind"),
            requireString(json, "name"),
            optionalUInt16(json, "productID"),
            requireString(json, "connectionType"),
            requireBool(json, "isConnected"),
            optionalString(json, "parentID"),
            optionalInteger(json, "deviceIndex"),
            readList<DeviceCapabilityInfo>(
                requireArray(json, "capabilities"), "capabilities",
                [](const Json& element, const std::string&) { return DeviceCapabilityInfo::fromJSON(element); })};
}

} // namespace korvel
