#include "KorvelServices/ButtonsResult.h"

#include "KorvelServices/RecordJSON.h"

namespace korvel {

using namespace recordjson;

nlohmann::json ButtonsResult::toJSON() const {
    Json json = {{"buttons", Json::array()}};
    for (const auto& button : buttons) json["buttons"].push_back(button.toJSON());
    return json;
}

ButtonsResult ButtonsResult::fromJSON(const nlohmann::json& json) {
    requireObject(json, "ButtonsResult");
    return {readList<ButtonInfo>(requireArray(json, "buttons"), "buttons", [](const Json& element, const std::string&) {
        return ButtonInfo::fromJSON(element);
    })};
}

} // namespace korvel
