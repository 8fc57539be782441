#pragma once

#include "hidpp/ConnectionType.h"

#include <cstdint>
#include <set>
#include <string>

namespace korvel {

// A known mouse or receiver model.
struct DeviceDescriptor {
    std::string name;
    ConnectionType connectionType = ConnectionType::unifyingReceiver;
    std::set<uint16_t> knownFeatures;

    bool operator==(const DeviceDescriptor&) const = default;
};

} // namespace korvel
