/*
 * Converts one button mapping to and from JSON through a JSONReader bound to the value and its
 * path; toJSON writes remappedTo only when set.
 */
#include "KorvelServices/SavedButtonMapping.h"

#include "KorvelServices/JSONReader.h"

#include <nlohmann/json.hpp>

namespace korvel {

nlohmann::json SavedButtonMapping::toJSON() const {
    nlohmann::json json = {{"controlId", controlId}, {"diverted", diverted}};
    if (remappedTo) json["remappedTo"] = *remappedTo;
    return json;
}

SavedButtonMapping SavedButtonMapping::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    const auto controlId = reader.requiredUInt16("controlId");
    const auto remappedTo = reader.optionalUInt16("remappedTo");
    // An absent "diverted" reads as false, the same value toJSON would have written for an
    // undiverted button.
    const auto diverted = reader.optionalBool("diverted").value_or(false);
    return SavedButtonMapping{controlId, remappedTo, diverted};
}

} // namespace korvel
