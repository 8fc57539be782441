/*
 * Wraps the button list as a JSON array under "buttons", written in list order and read back
 * through ButtonInfo::fromJSON.
 */
#include "KorvelServices/ButtonsResult.h"

#include "KorvelServices/JSONReader.h"

namespace korvel {

nlohmann::json ButtonsResult::toJSON() const {
    // Starting with an empty array means an empty list writes "buttons": [] rather than null.
    nlohmann::json json = {{"buttons", nlohmann::json::array()}};
    for (const auto& button : buttons) json["buttons"].push_back(button.toJSON());
    return json;
}

ButtonsResult ButtonsResult::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    return {reader.requiredList<ButtonInfo>("buttons", ButtonInfo::fromJSON)};
}

} // namespace korvel
