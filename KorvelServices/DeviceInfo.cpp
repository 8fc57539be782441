#include "KorvelServices/DeviceInfo.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json DeviceInfo::toJSON() const {
    Json json = {
        {"name", name}, {"productID", productID}, {"connectionType", connectionType}, {"isConnected", isConnected}};
    setOptional(json, "id", id);
    return json;
}

DeviceInfo DeviceInfo::fromJSON(const nlohmann::json& json) {
    requireObject(json, "DeviceInfo");
    return {optionalString(json, "id"), requireString(json, "name"), requireUInt16(json, "productID"),
            requireString(json, "connectionType"), requireBool(json, "isConnected")};
}

} // namespace korvel
