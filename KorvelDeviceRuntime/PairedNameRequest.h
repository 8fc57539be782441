#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// What a paired-name read after adoption was asked for, so that a name arriving after the target
// changed is dropped.
struct PairedNameRequest {
    int64_t discoveryGeneration = 0;
    std::optional<std::string> activeDeviceIdentity; // HIDDeviceRef identity of activeDeviceRef
    uint8_t deviceIndex = 0xFF;
    std::optional<uint16_t> activeTransportProductID;
    uint8_t nameFeatureIndex = 0; // the index of 0x0005
    bool activeTargetIsReceiverBacked = false;

    bool operator==(const PairedNameRequest&) const = default;
};

} // namespace korvel
