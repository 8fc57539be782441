#pragma once

#include "hidpp/FAPResponse.h"

#include <optional>

namespace korvel {

// Mouse pointer feature 0x2200. Its get-pointer-information request is function 0 without
// parameters: DPI::makeGetSensorCountRequest gives the same bytes.
struct MousePointer {
    // The pointer DPI, or none (error, fewer than 3 bytes, not a valid DPI).
    static std::optional<int> parseMousePointerDPI(const FAPResponse& response);
};

} // namespace korvel
