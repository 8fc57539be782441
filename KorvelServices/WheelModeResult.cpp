/*
 * Converts the wheel state to and from JSON. Each mode is written as its raw text and read back
 * through modeAt, which rejects unknown texts. Every member is written only when set and read with
 * an optional reader.
 */
#include "KorvelServices/WheelModeResult.h"

#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

#include <string>

namespace korvel {

namespace {

// Used both for currentMode and for each supportedModes element; path names that member or element
// in the error.
WheelModeSetting modeAt(const nlohmann::json& value, const std::string& path) {
    const auto text = JSONReader::stringAt(value, path);
    const auto mode = wheelModeSettingFromRawValue(text);
    // Texts must match a raw value exactly, so "FreeSpin" or "smartshift" fail as corrupted data.
    if (!mode) {
        JSONReader::fail(JSONDecodingError::Kind::dataCorrupted, path,
                         "\"" + text + "\" at " + path + " is not a wheel mode");
    }
    return *mode;
}

} // namespace

nlohmann::json WheelModeResult::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    if (currentMode) json["currentMode"] = std::string(rawValue(*currentMode));
    JSONWriter::setOptional(json, "threshold", threshold);
    if (supportedModes) {
        // An empty supportedModes still writes [], keeping it distinct from none, which leaves the
        // key out.
        json["supportedModes"] = nlohmann::json::array();
        for (const auto mode : *supportedModes) json["supportedModes"].push_back(std::string(rawValue(mode)));
    }
    JSONWriter::setOptional(json, "hiResScrollEnabled", hiResScrollEnabled);
    JSONWriter::setOptional(json, "scrollInverted", scrollInverted);
    return json;
}

WheelModeResult WheelModeResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    WheelModeResult result;
    result.currentMode = reader.optional<WheelModeSetting>("currentMode", modeAt);
    result.threshold = reader.optionalInt64("threshold");
    result.supportedModes = reader.optionalList<WheelModeSetting>("supportedModes", modeAt);
    result.hiResScrollEnabled = reader.optionalBool("hiResScrollEnabled");
    result.scrollInverted = reader.optionalBool("scrollInverted");
    return result;
}

} // namespace korvel
