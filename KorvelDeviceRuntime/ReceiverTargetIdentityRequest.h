#pragma once

#include "hid/HIDDeviceHandle.h"
#include "hidpp/ReceiverPairingInfo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Which receiver slot to describe, and what is already known of the receiver's pairings.
struct ReceiverTargetIdentityRequest {
    std::shared_ptr<HIDDeviceHandle> handle;
    uint16_t receiverProductID = 0;
    std::optional<std::string> receiverName;
    uint8_t slot = 0;
    std::optional<std::vector<ReceiverPairingInfo>> knownPairings; // none: not read yet
    bool rereadSlotPairing = false;
};

} // namespace korvel
