/*
 * Derives the identities, display names and device-graph nodes of the active target from the
 * state's fields: product id, device index, whether a receiver carries it and whether its product
 * id is known. A receiver slot and its pairing serial form the paired identity, which both graph
 * ids and known-device ids build on; a target reached directly has no slot. Unidentified targets
 * get placeholder ids, and other pairings on the same receiver become unknown sibling
 * placeholders.
 */
#include "KorvelDeviceRuntime/ActiveTargetState.h"

#include "KorvelDeviceRuntime/DeviceCapabilities.h"
#include "KorvelDeviceRuntime/KnownDevice.h"
#include "KorvelServices/DeviceGraphNodeID.h"
#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"

namespace korvel {

namespace {

constexpr const char* unknownTargetName = "Paired Logitech device";

// The direct device index marks a device not behind a receiver, so it has no slot; any other index
// is the receiver slot itself.
std::optional<uint8_t> slotOf(uint8_t deviceIndex) {
    if (deviceIndex == DeviceGraphNodeID::directDeviceIndex) return std::nullopt;
    return deviceIndex;
}

} // namespace

std::optional<std::string> ActiveTargetState::pairingSerial(uint8_t slot) const {
    // The active pairing info wins over the receiver's pairing list for the same slot; a slot in
    // neither has no serial.
    if (activePairingInfo && activePairingInfo->deviceIndex == slot) return activePairingInfo->serial;
    for (const auto& pairing : activeReceiverPairings) {
        if (pairing.deviceIndex == slot) return pairing.serial;
    }
    return std::nullopt;
}

std::optional<std::string> ActiveTargetState::activePairedTargetIdentity(uint8_t slot) const {
    // Only a receiver-backed target has a paired identity; a direct one gets nothing whatever the
    // slot.
    if (!activeTargetIsReceiverBacked) return std::nullopt;
    return DeviceGraphNodeID::pairedTargetIdentity(activeTransportIdentity, pairingSerial(slot));
}

std::optional<std::string> ActiveTargetState::activeKnownDeviceID() const {
    if (!productID) return std::nullopt;
    // A mouse reached directly keeps the id of its own HID device, as its arrival and its adoption
    // stored it, whatever device index it answers at.
    const auto slot = activeTargetIsReceiverBacked ? slotOf(deviceIndex) : std::nullopt;
    return KnownDevice::transportIdentity(*productID, activeDeviceRef, slot,
                                          slot ? pairingSerial(*slot) : std::nullopt);
}

std::optional<std::string> ActiveTargetState::activeGraphTargetID() const {
    // Without a known product id, or when the product is itself a known receiver, the target has
    // no graph id.
    if (!productID || !activeTargetProductIDIsKnown || HIDPPConstants::isKnownReceiver(*productID)) return std::nullopt;
    return DeviceGraphNodeID::targetNodeID(*productID, deviceIndex, activePairedTargetIdentity(deviceIndex));
}

std::optional<DeviceInfo> ActiveTargetState::currentDeviceInfo() const {
    // A receiver-backed target whose product id is not yet known has no device info; a direct
    // target is reported even then.
    if (!productID || (activeTargetIsReceiverBacked && !activeTargetProductIDIsKnown)) return std::nullopt;
    return DeviceInfo{activeKnownDeviceID(), deviceName.value_or("Unknown Logitech Device"), *productID,
                      connectionType.value_or("unknown"), isConnected};
}

std::string ActiveTargetState::activeTargetDisplayName(uint16_t targetProductID) const {
    // Name order: the device's own nonempty name, then the generic paired name for an unidentified
    // receiver target, then the database name, then "Logitech " with the product id text.
    if (deviceName && !deviceName->empty()) return *deviceName;
    if (activeTargetIsReceiverBacked && !activeTargetProductIDIsKnown) return unknownTargetName;
    if (auto descriptor = DeviceDatabase::descriptor(targetProductID)) return descriptor->name;
    return "Logitech " + DeviceGraphNodeID::productIDText(targetProductID);
}

std::vector<DeviceCapabilityInfo> ActiveTargetState::activeTargetCapabilities() const {
    std::optional<uint16_t> expectedFor;
    // Expected capabilities come from the product id only once it is known; otherwise none is
    // passed.
    if (activeTargetProductIDIsKnown) expectedFor = productID;
    return DeviceCapabilities::capabilityInfos(expectedFor, featureIndexCache, featureIndexCacheIsAuthoritative);
}

DeviceGraphNode ActiveTargetState::makeActiveReceiverNode(const std::string& id, uint16_t receiverProductID) const {
    std::string name;
    // The transport's own name comes first, then the database name, then a name built from the
    // product id.
    if (activeTransportName) {
        name = *activeTransportName;
    } else if (auto descriptor = DeviceDatabase::descriptor(receiverProductID)) {
        name = descriptor->name;
    } else {
        name = "Logitech " + DeviceGraphNodeID::productIDText(receiverProductID);
    }
    return DeviceGraphNode{id,
                           "receiver",
                           std::move(name),
                           receiverProductID,
                           "unifyingReceiver",
                           true,
                           std::nullopt,
                           std::nullopt,
                           DeviceCapabilities::receiverNodeCapabilities()};
}

std::optional<DeviceGraphNode>
ActiveTargetState::makeActiveTargetNode(const std::optional<std::string>& parentID) const {
    if (!productID) return std::nullopt;
    const auto paired = activePairedTargetIdentity(deviceIndex);
    // An unknown product, or one that is a known receiver, gets a placeholder id from index and
    // paired identity; the node carries the product id only when it is known.
    const bool identified = activeTargetProductIDIsKnown && !HIDPPConstants::isKnownReceiver(*productID);
    std::optional<int64_t> index;
    if (auto slot = slotOf(deviceIndex)) index = *slot;
    return DeviceGraphNode{identified ? DeviceGraphNodeID::targetNodeID(*productID, deviceIndex, paired)
                                      : DeviceGraphNodeID::placeholderTargetNodeID(deviceIndex, paired),
                           "target",
                           activeTargetDisplayName(*productID),
                           activeTargetProductIDIsKnown ? productID : std::nullopt,
                           connectionType.value_or("unknown"),
                           isConnected,
                           parentID,
                           index,
                           activeTargetCapabilities()};
}

std::vector<DeviceGraphNode> ActiveTargetState::makePairedSiblingNodes(const std::string& parentID,
                                                                       std::set<std::string>& seen) const {
    std::vector<DeviceGraphNode> siblings;
    for (const auto& pairing : activeReceiverPairings) {
        // The active target's own slot is skipped, because that target has its own node.
        if (pairing.deviceIndex == deviceIndex) continue;
        auto id = DeviceGraphNodeID::placeholderTargetNodeID(
            pairing.deviceIndex, DeviceGraphNodeID::pairedTargetIdentity(activeTransportIdentity, pairing.serial));
        // seen is shared with the caller, so an id already in the graph, or repeated in the
        // pairing list, adds no second node.
        if (!seen.insert(id).second) continue;
        siblings.push_back(DeviceGraphNode{std::move(id),
                                           "target",
                                           unknownTargetName,
                                           std::nullopt,
                                           "unifyingReceiver",
                                           false,
                                           parentID,
                                           pairing.deviceIndex,
                                           {}});
    }
    return siblings;
}

} // namespace korvel
