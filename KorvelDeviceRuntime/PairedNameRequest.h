#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// The adopted receiver target a 0x0005 name read was started for; the name is applied only while
// the runtime still has that target.
struct PairedNameRequest {
    int64_t generation = 0;
    std::optional<std::string> activeDeviceIdentity; // "hid:" identity of the active device
    uint8_t deviceIndex = 0xFF;
    std::optional<uint16_t> activeTransportProductID;
    uint8_t featureIndex = 0; // of 0x0005
    bool activeTargetIsReceiverBacked = false;

    bool operator==(const PairedNameRequest&) const = default;
};

} // namespace korvel
