#pragma once

#include "hidpp/FAPResponse.h"
#include "hidpp/OnboardProfileMode.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvel {

// Onboard profiles 0x8100: onboard or host mode.
struct OnboardProfiles {
    // Function 1 (byte 3 0x11) with the mode's raw value.
    static std::vector<uint8_t> makeSetModeRequest(uint8_t deviceIndex, uint8_t featureIndex, OnboardProfileMode mode);
    // Function 2 (byte 3 0x21) without parameters.
    static std::vector<uint8_t> makeGetModeRequest(uint8_t deviceIndex, uint8_t featureIndex);
    // p[0] 1 onboard, 2 host; none on error, no parameters or another value.
    static std::optional<OnboardProfileMode> parseMode(const FAPResponse& response);
};

} // namespace korvel
