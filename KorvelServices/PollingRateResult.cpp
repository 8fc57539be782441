#include "KorvelServices/PollingRateResult.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json PollingRateResult::toJSON() const {
    Json json = Json::object();
    setOptional(json, "currentHz", currentHz);
    setOptional(json, "supportedHz", supportedHz);
    return json;
}

PollingRateResult PollingRateResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "PollingRateResult");
    PollingRateResult result{optionalInteger(json, "currentHz"), std::nullopt};
    if (const Json* rates = optionalArray(json, "supportedHz")) {
        result.supportedHz = readList<int64_t>(*rates, "supportedHz", integerValue);
    }
    return result;
}

} // namespace korvel
