#pragma once

#include <cstdint>

namespace korvel {

// One entry of the feature-set feature 0x0001.
struct FeatureSetEntry {
    uint16_t featureID = 0;
    uint8_t featureType = 0; // 0 when the reply does not carry it

    bool operator==(const FeatureSetEntry&) const = default;
};

} // namespace korvel
