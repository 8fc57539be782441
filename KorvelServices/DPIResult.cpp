#include "KorvelServices/DPIResult.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json DPIResult::toJSON() const {
    Json json = Json::object();
    setOptional(json, "currentDPI", currentDPI);
    setOptional(json, "defaultDPI", defaultDPI);
    setOptional(json, "supportedValues", supportedValues);
    return json;
}

DPIResult DPIResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "DPIResult");
    DPIResult result{optionalInteger(json, "currentDPI"), optionalInteger(json, "defaultDPI"), std::nullopt};
    if (const Json* values = optionalArray(json, "supportedValues")) {
        result.supportedValues = readList<int64_t>(*values, "supportedValues", integerValue);
    }
    return result;
}

} // namespace korvel
