#pragma once

#include "hidpp/DeviceCapabilityOperation.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvel {

// Display names of HID++ 2.0 features, the operations the system performs on each, and the features it
// probes.
struct HIDPPFeatureRegistry {
    // 0x1004, 0x2200, 0x2201, 0x2110, 0x2120, 0x2121, 0x2130, 0x8060, 0x8061, 0x1B04, 0x8100, 0x0005.
    static const std::vector<uint16_t>& capabilityFeatureIDs();
    // 0x2110, 0x2120, 0x2121, 0x2130.
    static const std::vector<uint16_t>& wheelFeatureIDs();

    // The table's name, else "Feature 0x%04X".
    static std::string name(uint16_t featureID);
    // The table's operations in order; empty for any other id.
    static std::vector<DeviceCapabilityOperation> operations(uint16_t featureID);
    // "0x" and at least four upper-case hex digits.
    static std::string hexFeatureID(uint16_t featureID);
};

} // namespace korvel
