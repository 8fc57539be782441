#pragma once

#include "KorvelServices/DeviceCapabilityInfo.h"
#include "KorvelServices/DeviceGraphNode.h"
#include "KorvelServices/DeviceInfo.h"
#include "hid/HIDDeviceRef.h"
#include "hidpp/DeviceDescriptor.h"
#include "hidpp/ReceiverPairingInfo.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel {

// The runtime's adopted target and how it is reached, with the ids and graph nodes derived from it.
struct ActiveTargetState {
    bool isConnected = false;
    std::optional<std::string> deviceName;
    // For a receiver slot meaningful only when activeTargetProductIDIsKnown.
    std::optional<uint16_t> productID;
    std::optional<std::string> connectionType;
    std::optional<uint16_t> activeTransportProductID;
    std::optional<std::string> activeTransportName;
    std::optional<std::string> activeTransportIdentity; // transport runtime ID of activeDeviceRef
    std::optional<ReceiverPairingInfo> activePairingInfo;
    std::vector<ReceiverPairingInfo> activeReceiverPairings;
    bool activeTargetIsReceiverBacked = false;
    bool activeTargetProductIDIsKnown = false;
    std::optional<HIDDeviceRef> activeDeviceRef;
    uint8_t deviceIndex = 0xFF;
    std::map<uint16_t, uint8_t> featureIndexCache;
    bool featureIndexCacheIsAuthoritative = false;
    std::optional<DeviceDescriptor> descriptor; // the device-table row that matched the target

    // The active pairing's serial when it is the slot's record (even when it has none), else the
    // first listed pairing of the slot.
    std::optional<std::string> pairingSerial(uint8_t slot) const;
    std::optional<std::string> activePairedTargetIdentity(uint8_t slot) const;
    // The id of the target's known-device entry.
    std::optional<std::string> activeKnownDeviceID() const;
    // The graph id of the target; none while its own product id is unknown or a receiver's.
    std::optional<std::string> activeGraphTargetID() const;
    // The device-list entry of the target; none while a receiver slot's product id is unknown.
    std::optional<DeviceInfo> currentDeviceInfo() const;

    std::string activeTargetDisplayName(uint16_t productID) const;
    std::vector<DeviceCapabilityInfo> activeTargetCapabilities() const;

    DeviceGraphNode makeActiveReceiverNode(const std::string& id, uint16_t receiverProductID) const;
    std::optional<DeviceGraphNode> makeActiveTargetNode(const std::optional<std::string>& parentID) const;
    // Placeholder nodes for the receiver's other pairings; ids already in `seen` are skipped, new
    // ones added.
    std::vector<DeviceGraphNode> makePairedSiblingNodes(const std::string& parentID, std::set<std::string>& seen) const;
};

} // namespace korvel
