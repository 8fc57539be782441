#include "KorvelServices/DPISetting.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json DPISetting::toJSON() const { return {{"sensorIndex", sensorIndex}, {"dpi", dpi}}; }

DPISetting DPISetting::fromJSON(const nlohmann::json& json) {
    requireObject(json, "DPISetting");
    return {requireInteger(json, "sensorIndex"), requireInteger(json, "dpi")};
}

} // namespace korvel
