#include "KorvelServices/DeviceGraphResult.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json DeviceGraphResult::toJSON() const {
    Json json = {{"nodes", Json::array()}};
    for (const auto& node : nodes) json["nodes"].push_back(node.toJSON());
    setOptional(json, "activeTargetID", activeTargetID);
    setOptional(json, "activeReceiverID", activeReceiverID);
    setOptional(json, "sessionGeneration", sessionGeneration);
    return json;
}

DeviceGraphResult DeviceGraphResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "DeviceGraphResult");
    return {readList<DeviceGraphNode>(
                requireArray(json, "nodes"), "nodes",
                [](const Json& element, const std::string&) { return DeviceGraphNode::fromJSON(element); }),
            optionalString(json, "activeTargetID"), optionalString(json, "activeReceiverID"),
            optionalInteger(json, "sessionGeneration")};
}

} // namespace korvel
