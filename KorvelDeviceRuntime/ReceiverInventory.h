#pragma once

#include "KorvelDeviceRuntime/AdoptedDeviceIdentity.h"
#include "KorvelDeviceRuntime/KnownDevice.h"
#include "KorvelDeviceRuntime/ReceiverSlotSnapshot.h"
#include "KorvelServices/DeviceGraphNode.h"
#include "hid/HIDDeviceRef.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The slot nodes recorded for each receiver, keyed by its transport runtime ID, and for each slot
// last seen live the HID device it was seen through. No transport is kept with an empty map.
// Every writer returns whether the maps changed: the runtime then publishes an inventory event.
class ReceiverInventory {
public:
    using SlotNodes = std::map<uint8_t, DeviceGraphNode>;
    using SlotDevices = std::map<uint8_t, HIDDeviceRef>;
    using KnownDevices = std::map<std::string, KnownDevice>;

    const std::map<std::string, SlotNodes>& targetsByTransportID() const { return targets_; }
    const std::map<std::string, SlotDevices>& deviceRefsByTransportID() const { return deviceRefs_; }

    // After a slot probe of one receiver. A slot node that changes identity leaves `knownDevices`.
    bool recordReceiverSlots(const std::string& transportRuntimeID, const std::string& receiverNodeID,
                             const std::vector<ReceiverSlotSnapshot>& snapshots, bool isReceiverSlotListing,
                             const std::optional<HIDDeviceRef>& transportDevice, KnownDevices& knownDevices);

    // After adopting the target in slot `deviceIndex` of the receiver `transportDevice`.
    bool recordAdoptedTarget(bool isReceiverTransport, const AdoptedDeviceIdentity& identity, uint8_t deviceIndex,
                             const std::map<uint16_t, uint8_t>& features, bool featureSetIsAuthoritative,
                             const HIDDeviceRef& transportDevice, KnownDevices& knownDevices);

    // After `slot` was unpaired on the receiver `transportRuntimeID` (every receiver when absent):
    // drops the slot and the known-device entries of the unpaired target.
    bool removePairing(uint8_t slot, const std::optional<std::string>& transportRuntimeID,
                       const std::optional<std::string>& pairingSerial, KnownDevices& knownDevices);

    // The target `targetID` told its name: its slot node shows that name from now on, as its node
    // did while it was the active target, instead of the one its pairing record or product gave.
    bool nameTarget(const std::string& targetID, const std::string& name);

    bool clear();

    // Keeps only receivers and slot devices among `liveDevices`. Publishes nothing.
    void pruneToDevices(const std::vector<HIDDeviceRef>& liveDevices);

private:
    struct Snapshot {
        SlotNodes nodes;
        SlotDevices devices;
        bool operator==(const Snapshot&) const = default;
    };

    Snapshot load(const std::string& transportRuntimeID) const;
    void store(const std::string& transportRuntimeID, Snapshot snapshot);

    std::map<std::string, SlotNodes> targets_;
    std::map<std::string, SlotDevices> deviceRefs_;
};

} // namespace korvel
