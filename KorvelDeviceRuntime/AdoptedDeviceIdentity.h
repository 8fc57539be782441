#pragma once

#include "hidpp/DeviceDescriptor.h"
#include "hidpp/ReceiverPairingInfo.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Who one candidate target is: a Bluetooth mouse itself, or the mouse in one receiver slot.
struct AdoptedDeviceIdentity {
    uint16_t transportProductID = 0; // the receiver, or the Bluetooth mouse itself
    std::optional<std::string> transportName;
    uint16_t targetProductID = 0; // 0 while unknown
    bool targetProductIDIsKnown = false;
    std::optional<std::string> displayName;
    std::string connectionType; // "bluetooth" or "unifyingReceiver" (also Bolt and LIGHTSPEED)
    std::optional<DeviceDescriptor> descriptor;
    bool isReceiverBackedTarget = false;
    std::optional<ReceiverPairingInfo> receiverPairingInfo;
    std::vector<ReceiverPairingInfo> receiverPairings; // sorted by slot

    bool operator==(const AdoptedDeviceIdentity&) const = default;
};

} // namespace korvel
