/*
 * Holds the values DeviceMatch::matches compares; the defaulted equality compares every field,
 * including the order of usagePairs.
 */
#pragma once

#include "hid/HIDUsagePair.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The matching-relevant properties of one device.
struct HIDDeviceProperties {
    int64_t vendorID = 0;
    int64_t productID = 0;
    std::optional<std::string> transport;
    std::optional<HIDUsagePair> primaryUsage;
    std::vector<HIDUsagePair> usagePairs;

    bool operator==(const HIDDeviceProperties&) const = default;
};

} // namespace korvel
