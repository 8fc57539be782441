#pragma once

#include "hidpp/DeviceDescriptor.h"

#include <cstdint>

namespace korvel {

// A name match of the device database: the row's product id (0 for an alias) and its descriptor.
struct DeviceDescriptorMatch {
    uint16_t productID = 0;
    DeviceDescriptor descriptor;

    bool operator==(const DeviceDescriptorMatch&) const = default;
};

} // namespace korvel
