/*
 * Keeps the runtime's device inventory and tells subscribers about it. The snapshot comes from
 * DeviceGraphBuilder, built from the target, the known-device table, the receiver inventory and
 * the session generation, with the pairing state laid over it. Each recording or renaming method
 * hands its change to receiverInventory_ or knownDevicesByID_ and publishes one inventory event
 * only when something actually changed.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/DeviceGraphBuilder.h"

namespace korvel {

std::optional<std::string> DeviceRuntime::activeGraphTargetID() const { return target_.activeGraphTargetID(); }

DeviceListResult DeviceRuntime::deviceInventorySnapshotNow() const {
    // The builder is not given the pairing state, so the three pairing fields are set on its
    // result afterwards.
    auto snapshot =
        DeviceGraphBuilder::inventorySnapshot(target_, knownDevicesByID_, receiverInventory_, targetSessionGeneration_);
    snapshot.isReceiverPairing = receiverPairing_.has_value();
    snapshot.receiverPairingPrompt = receiverPairingPrompt_;
    snapshot.receiverPairingFailure = receiverPairingFailure_;
    return snapshot;
}

void DeviceRuntime::recordReceiverInventory(const std::string& transportRuntimeID, const std::string& receiverNodeID,
                                            const std::vector<ReceiverSlotSnapshot>& snapshots,
                                            bool isReceiverSlotListing,
                                            const std::optional<HIDDeviceRef>& transportDevice) {
    const bool changed = receiverInventory_.recordReceiverSlots(
        transportRuntimeID, receiverNodeID, snapshots, isReceiverSlotListing, transportDevice, knownDevicesByID_);
    // Subscribers hear only of recordings the inventory reports as changes.
    if (changed) deviceInventoryEvents_->publish();
}

void DeviceRuntime::recordAdoptedTargetInventory(bool isReceiverTransport, const AdoptedDeviceIdentity& identity,
                                                 uint8_t deviceIndex, const std::map<uint16_t, uint8_t>& features,
                                                 bool featureSetIsAuthoritative, const HIDDeviceRef& transportDevice) {
    const bool changed =
        receiverInventory_.recordAdoptedTarget(isReceiverTransport, identity, deviceIndex, features,
                                               featureSetIsAuthoritative, transportDevice, knownDevicesByID_);
    if (changed) deviceInventoryEvents_->publish();
}

void DeviceRuntime::rememberActiveTargetName() {
    // With no name or an empty one nothing is written, so an empty string never replaces a stored
    // name.
    if (!target_.deviceName || target_.deviceName->empty()) return;
    const auto& name = *target_.deviceName;
    bool changed = false;
    // The graph target and the known-device entry may both be renamed; changed gathers either so
    // one event covers both.
    if (const auto id = target_.activeGraphTargetID()) changed = receiverInventory_.nameTarget(*id, name);
    if (const auto id = target_.activeKnownDeviceID()) {
        // Only an existing entry whose name differs is written; an id missing from the table is
        // not added.
        if (const auto known = knownDevicesByID_.find(*id);
            known != knownDevicesByID_.end() && known->second.name != name) {
            known->second.name = name;
            changed = true;
        }
    }
    if (changed) deviceInventoryEvents_->publish();
}

void DeviceRuntime::publishDeviceInventoryEvent() {
    // Publishes only when clear() returns true.
    if (receiverInventory_.clear()) deviceInventoryEvents_->publish();
}

void DeviceRuntime::finishDeviceInventoryEventStreams() { deviceInventoryEvents_->finishAll(); }

} // namespace korvel
