#pragma once

#include "hidpp/FAPResponse.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace korvel {

// The root feature 0x0000 at feature index 0: maps a feature id to the device's feature index.
struct FeatureIndexHelper {
    // [0x11, deviceIndex, 0x00, 0x01, featureID >> 8, featureID & 0xFF, 14 zeros].
    static std::vector<uint8_t> makeGetFeatureRequest(uint8_t deviceIndex, uint16_t featureID);
    // The first parameter byte; none for an error, no parameters, or 0 (feature absent).
    static std::optional<uint8_t> parseFeatureIndex(const FAPResponse& response);
};

} // namespace korvel
