#pragma once

#include "KorvelServices/ButtonInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <vector>

namespace korvel {

// The runtime's button list as a record.
struct ButtonsResult {
    std::vector<ButtonInfo> buttons;

    nlohmann::json toJSON() const;
    // Throws JSONDecodingError; `path` names the value in it.
    static ButtonsResult fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const ButtonsResult&) const = default;
};

} // namespace korvel
