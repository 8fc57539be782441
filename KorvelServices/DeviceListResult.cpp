#include "KorvelServices/DeviceListResult.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json DeviceListResult::toJSON() const {
    Json json = {{"devices", Json::array()}};
    for (const auto& device : devices) json["devices"].push_back(device.toJSON());
    if (graph) json["graph"] = graph->toJSON();
    return json;
}

DeviceListResult DeviceListResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "DeviceListResult");
    DeviceListResult result;
    result.devices =
        readList<DeviceInfo>(requireArray(json, "devices"), "devices",
                             [](const Json& element, const std::string&) { return DeviceInfo::fromJSON(element); });
    if (const Json* graph = member(json, "graph")) {
        try {
            result.graph = DeviceGraphResult::fromJSON(*graph);
        } catch (const RecordDecodingError& error) {
            throw RecordDecodingError(std::string("graph: ") + error.what());
        }
    }
    return result;
}

} // namespace korvel
