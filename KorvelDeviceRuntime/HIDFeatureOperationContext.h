#pragma once

#include "KorvelDeviceRuntime/DeviceOperationContext.h"

#include <cstdint>

namespace korvel {

// A device operation on one HID++ 2.0 feature: its context and the feature's index on the device.
struct HIDFeatureOperationContext {
    DeviceOperationContext device;
    uint8_t featureIndex = 0;
};

} // namespace korvel
