/*
 * Converts a device-graph node to and from JSON. The five core fields are always written.
 * productID, parentID and deviceIndex go through setOptional. capabilities is always written as an
 * array holding each capability's own JSON.
 */
#include "KorvelServices/DeviceGraphNode.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

nlohmann::json DeviceGraphNode::toJSON() const {
    nlohmann::json json = {
        {"id", id}, {"kind", kind}, {"name", name}, {"connectionType", connectionType}, {"isConnected", isConnected}};
    JSONWriter::setOptional(json, "productID", productID);
    JSONWriter::setOptional(json, "parentID", parentID);
    JSONWriter::setOptional(json, "deviceIndex", deviceIndex);
    json["capabilities"] = nlohmann::json::array();
    for (const auto& capability : capabilities) json["capabilities"].push_back(capability.toJSON());
    return json;
}

DeviceGraphNode DeviceGraphNode::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    // The braces fill the fields in declaration order, so the keys are read top to bottom. Each
    // capabilities element is decoded by DeviceCapabilityInfo::fromJSON, and the list itself must
    // be present.
    return {reader.requiredString("id"),
            reader.requiredString("kind"),
            reader.requiredString("name"),
            reader.optionalUInt16("productID"),
            reader.requiredString("connectionType"),
            reader.requiredBool("isConnected"),
            reader.optionalString("parentID"),
            reader.optionalInt64("deviceIndex"),
            reader.requiredList<DeviceCapabilityInfo>("capabilities", DeviceCapabilityInfo::fromJSON)};
}

} // namespace korvel
