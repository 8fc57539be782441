/*
 * Converts the device graph to and from JSON. nodes is always written as an array of each node's
 * JSON and must be present when read. The active target, the active receiver and the session
 * generation are optional on both sides.
 */
#include "KorvelServices/DeviceGraphResult.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {

nlohmann::json DeviceGraphResult::toJSON() const {
    nlohmann::json json = {{"nodes", nlohmann::json::array()}};
    for (const auto& node : nodes) json["nodes"].push_back(node.toJSON());
    JSONWriter::setOptional(json, "activeTargetID", activeTargetID);
    JSONWriter::setOptional(json, "activeReceiverID", activeReceiverID);
    JSONWriter::setOptional(json, "sessionGeneration", sessionGeneration);
    return json;
}

DeviceGraphResult DeviceGraphResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.requiredList<DeviceGraphNode>("nodes", DeviceGraphNode::fromJSON),
            reader.optionalString("activeTargetID"), reader.optionalString("activeReceiverID"),
            reader.optionalInt64("sessionGeneration")};
}

} // namespace korvel
