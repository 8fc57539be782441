#pragma once

#include "hidpp/HIDPPConstants.h"

#include <cstdint>

namespace korvel {

// One resolution feature of a device and the DPI range it allows.
struct CPIDriver {
    uint16_t featureId = 0;
    uint8_t featureIndex = 0;
    int64_t sensorCount = 0;
    int64_t minDPI = 0;
    int64_t maxDPI = 0;
    // DPI step from minDPI; 0 or less means any value in the range.
    int64_t step = 0;

    bool isDPIFeature() const { return featureId == HIDPPConstants::adjustableDPIFeatureID; }

    bool operator==(const CPIDriver&) const = default;
};

} // namespace korvel
