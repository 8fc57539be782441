/*
 * Reads pairing serials and the active known-device id from the target, lists known devices sorted
 * with the active id, and keeps the known-device table and receiver inventory in step with a fresh
 * device listing or an unpaired slot.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

namespace korvel {

std::optional<std::string> DeviceRuntime::pairingSerial(uint8_t slot) const { return target_.pairingSerial(slot); }

std::optional<std::string> DeviceRuntime::activeKnownDeviceID() const { return target_.activeKnownDeviceID(); }

std::vector<KnownDevice> DeviceRuntime::knownDeviceEntries() const {
    return KnownDevice::sortedEntries(knownDevicesByID_, activeKnownDeviceID());
}

void DeviceRuntime::rebuildKnownDevices(const std::vector<KnownDevice::Listing>& devices) {
    // Entries adoption stored for slot targets go too; adoption stores its target again.
    knownDevicesByID_ = KnownDevice::table(devices);
    // Only listings that carry a device ref count as live; the receiver inventory is pruned to
    // those.
    std::vector<HIDDeviceRef> live;
    for (const auto& device : devices) {
        if (device.device) live.push_back(*device.device);
    }
    receiverInventory_.pruneToDevices(live);
}

void DeviceRuntime::updateReceiverPairingInventory(uint8_t slot, const std::optional<std::string>& transportRuntimeID,
                                                   const std::optional<std::string>& pairingSerial) {
    // An event goes out only when the removal changed the inventory.
    const bool changed = receiverInventory_.removePairing(slot, transportRuntimeID, pairingSerial, knownDevicesByID_);
    if (changed) deviceInventoryEvents_->publish();
}

} // namespace korvel
