#include "KorvelServices/WheelModeResult.h"

#include "KorvelServices/RecordJSON.h"

#include <string>

namespace korvel {

using namespace recordjson;

namespace {

WheelModeSetting modeValue(const Json& value, const std::string& what) {
    const auto text = stringValue(value, what);
    const auto mode = wheelModeSettingFromRawValue(text);
    if (!mode) throw RecordDecodingError("\"" + what + "\" is \"" + text + "\", not a wheel mode");
    return *mode;
}

} // namespace

nlohmann::json WheelModeResult::toJSON() const {
    Json json = Json::object();
    if (currentMode) json["currentMode"] = std::string(rawValue(*currentMode));
    setOptional(json, "threshold", threshold);
    if (supportedModes) {
        json["supportedModes"] = Json::array();
        for (const auto mode : *supportedModes) json["supportedModes"].push_back(std::string(rawValue(mode)));
    }
    setOptional(json, "hiResScrollEnabled", hiResScrollEnabled);
    setOptional(json, "scrollInverted", scrollInverted);
    return json;
}

WheelModeResult WheelModeResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "WheelModeResult");
    WheelModeResult result;
    if (const Json* mode = member(json, "currentMode")) result.currentMode = modeValue(*mode, "currentMode");
    result.threshold = optionalInteger(json, "threshold");
    if (const Json* modes = optionalArray(json, "supportedModes")) {
        result.supportedModes = readList<WheelModeSetting>(*modes, "supportedModes", modeValue);
    }
    result.hiResScrollEnabled = optionalBool(json, "hiResScrollEnabled");
    result.scrollInverted = optionalBool(json, "scrollInverted");
    return result;
}

} // namespace korvel
