#pragma once

#include "KorvelServices/ButtonInfo.h"

#include <nlohmann/json_fwd.hpp>

#include <vector>

namespace korvel {

// The runtime's button list as a record.
struct ButtonsResult {
    std::vector<ButtonInfo> buttons;

    nlohmann::json toJSON() const;
    // Throws RecordDecodingError.
    static ButtonsResult fromJSON(const nlohmann::json& json);

    bool operator==(const ButtonsResult&) const = default;
};

} // namespace korvel
