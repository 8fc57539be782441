/*
 * Keeps, for each receiver, the graph nodes of its paired slots and the HID device each slot was
 * last seen live through, and updates them from slot probes, adoptions, renames, unpairings and
 * device-list changes. Slot probes, adoptions and unpairings work on a copy: load copies one
 * transport's two maps into a Snapshot, the writer edits it, store writes it back and drops empty
 * parts, and the result is compared with the copy taken before. A writer that replaces or removes
 * a slot node also erases that node's id from the caller's known-device table, so the two stay in
 * step.
 */
#include "KorvelDeviceRuntime/ReceiverInventory.h"

#include "KorvelDeviceRuntime/DeviceCapabilities.h"
#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelServices/DeviceGraphNodeID.h"
#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>
#include <set>

namespace korvel {

namespace {

// The fallback name when neither the pairing record, the product database nor the adoption gives
// one.
constexpr const char* unnamedSlotName = "Paired Logitech device";

// Gives nullopt both when no pairing record was read and when the record holds no serial.
std::optional<std::string> serialOf(const std::optional<ReceiverPairingInfo>& pairing) {
    return pairing ? pairing->serial : std::nullopt;
}

// The product id and node id a slot's pairing record identifies.
struct SlotIdentification {
    std::optional<uint16_t> productID;
    std::string id;
};

// A record whose wireless PID is not a receiver's gives that product id and a product-based node
// id. No record, or a record that reports a receiver's own PID, gives a placeholder id and no
// product id. Both ids carry the paired identity built from the transport and the record's serial.
SlotIdentification identify(const std::string& transportRuntimeID, uint8_t slot,
                            const std::optional<ReceiverPairingInfo>& pairing) {
    const auto paired = DeviceGraphNodeID::pairedTargetIdentity(transportRuntimeID, serialOf(pairing));
    if (pairing && !HIDPPConstants::isKnownReceiver(pairing->wirelessPID)) {
        return {pairing->wirelessPID, DeviceGraphNodeID::targetNodeID(pairing->wirelessPID, slot, paired)};
    }
    return {std::nullopt, DeviceGraphNodeID::placeholderTargetNodeID(slot, paired)};
}

// Name order is the record's name, then the product database's name for the product id, then
// unnamedSlotName. Capabilities are the expected ones for the product id, and an absent id is
// passed through as it is.
DeviceGraphNode slotNode(const SlotIdentification& identification, const std::optional<ReceiverPairingInfo>& pairing,
                         bool isConnected, const std::string& parentID, uint8_t slot) {
    std::string name = unnamedSlotName;
    if (pairing && pairing->name) {
        name = *pairing->name;
    } else if (identification.productID) {
        if (auto descriptor = DeviceDatabase::descriptor(*identification.productID)) name = descriptor->name;
    }
    return DeviceGraphNode{identification.id,
                           "target",
                           std::move(name),
                           identification.productID,
                           "unifyingReceiver",
                           isConnected,
                           parentID,
                           slot,
                           DeviceCapabilities::expectedCapabilityInfos(identification.productID)};
}

// Keeps the stored node of the slot when it still names the same target, else records a new one;
// a replaced node's id leaves the known devices.
void placeSlotNode(ReceiverInventory::SlotNodes& nodes, uint8_t slot, const SlotIdentification& identification,
                   const std::optional<ReceiverPairingInfo>& pairing, bool isConnected, const std::string& parentID,
                   ReceiverInventory::KnownDevices& knownDevices) {
    const auto stored = nodes.find(slot);
    // A probe without a pairing record cannot tell who is in the slot, so the stored node is kept
    // whatever its id. Only connectivity and parent are refreshed; the stored name and
    // capabilities survive.
    if (stored != nodes.end() && (!pairing || stored->second.id == identification.id)) {
        stored->second.isConnected = isConnected;
        stored->second.parentID = parentID;
        return;
    }
    // The old id leaves knownDevices before the slot is overwritten, so no entry outlives its
    // node.
    if (stored != nodes.end()) knownDevices.erase(stored->second.id);
    nodes.insert_or_assign(slot, slotNode(identification, pairing, isConnected, parentID, slot));
}

} // namespace

// Returns copies of both of the transport's maps; an unknown transport gives an empty Snapshot.
ReceiverInventory::Snapshot ReceiverInventory::load(const std::string& transportRuntimeID) const {
    Snapshot snapshot;
    if (auto nodes = targets_.find(transportRuntimeID); nodes != targets_.end()) snapshot.nodes = nodes->second;
    if (auto devices = deviceRefs_.find(transportRuntimeID); devices != deviceRefs_.end()) {
        snapshot.devices = devices->second;
    }
    return snapshot;
}

void ReceiverInventory::store(const std::string& transportRuntimeID, Snapshot snapshot) {
    // Empty nodes drop the transport from both maps even when devices remain, which keeps every
    // deviceRefs_ key among the targets_ keys. An empty device map is erased, not stored.
    if (snapshot.nodes.empty()) {
        targets_.erase(transportRuntimeID);
        deviceRefs_.erase(transportRuntimeID);
        return;
    }
    targets_.insert_or_assign(transportRuntimeID, std::move(snapshot.nodes));
    if (snapshot.devices.empty()) {
        deviceRefs_.erase(transportRuntimeID);
    } else {
        deviceRefs_.insert_or_assign(transportRuntimeID, std::move(snapshot.devices));
    }
}

bool ReceiverInventory::recordReceiverSlots(const std::string& transportRuntimeID, const std::string& receiverNodeID,
                                            const std::vector<ReceiverSlotSnapshot>& snapshots,
                                            bool isReceiverSlotListing,
                                            const std::optional<HIDDeviceRef>& transportDevice,
                                            KnownDevices& knownDevices) {
    // A list that is not a slot listing changes nothing and reports false.
    if (!isReceiverSlotListing) return false;
    const Snapshot before = load(transportRuntimeID);
    Snapshot after = before;
    for (const auto& snapshot : snapshots) {
        const uint8_t slot = snapshot.deviceIndex;
        const auto recorded = after.devices.find(slot);
        const bool hasRecorded = recorded != after.devices.end();
        // With no transport device, every slot counts as the same device. With one, a slot counts
        // as the same only when its recorded device equals it, so a slot with no recorded device
        // does not.
        const bool sameDevice = !transportDevice || (hasRecorded && recorded->second == *transportDevice);
        const auto& pairing = snapshot.state.pairing;
        switch (snapshot.state.kind) {
        case ReceiverSlotState::Kind::live:
            // A live slot records the probing device, so later probes through a different device
            // count as foreign.
            if (transportDevice) after.devices.insert_or_assign(slot, *transportDevice);
            placeSlotNode(after.nodes, slot, identify(transportRuntimeID, slot, pairing), pairing, true, receiverNodeID,
                          knownDevices);
            break;
        case ReceiverSlotState::Kind::paired: {
            // A slot that another HID device reports live is not downgraded.
            const auto stored = after.nodes.find(slot);
            // Example: slot 2 was recorded live through device A, and a probe through device B
            // reports it paired. The stored node is connected and the recorded A differs from B,
            // so the slot is left as it is.
            if (stored != after.nodes.end() && stored->second.isConnected && hasRecorded && !sameDevice) break;
            placeSlotNode(after.nodes, slot, identify(transportRuntimeID, slot, pairing), pairing, false,
                          receiverNodeID, knownDevices);
            break;
        }
        // Nothing usable was read, so the stored node and device stay unchanged.
        case ReceiverSlotState::Kind::unknown: break;
        case ReceiverSlotState::Kind::disconnected:
            // An empty-slot report from a device other than the recorded one removes nothing.
            // Otherwise the node, its known-device entry and the recorded device all go.
            if (hasRecorded && !sameDevice) break;
            if (auto stored = after.nodes.find(slot); stored != after.nodes.end()) {
                knownDevices.erase(stored->second.id);
                after.nodes.erase(stored);
            }
            after.devices.erase(slot);
            break;
        }
    }
    store(transportRuntimeID, std::move(after));
    // Both sides pass through store's normalising, so only real differences count; for example,
    // devices left under empty nodes are dropped before the comparison.
    return load(transportRuntimeID) != before;
}

bool ReceiverInventory::recordAdoptedTarget(bool isReceiverTransport, const AdoptedDeviceIdentity& identity,
                                            uint8_t deviceIndex, const std::map<uint16_t, uint8_t>& features,
                                            bool featureSetIsAuthoritative, const HIDDeviceRef& transportDevice,
                                            KnownDevices& knownDevices) {
    if (!isReceiverTransport) return false;
    // The transport key comes from the adopting HID device itself.
    const std::string transport = transportRuntimeID(transportDevice);
    const Snapshot before = load(transport);
    Snapshot after = before;
    // The adopting device becomes the slot's recorded device without any check.
    after.devices.insert_or_assign(deviceIndex, transportDevice);

    // An unrecognised transport product gets a parent id built from the device identity, ":", and
    // the product id text.
    const std::string parentID =
        HIDPPConstants::isKnownReceiver(identity.transportProductID)
            ? DeviceGraphNodeID::receiverNodeID(identity.transportProductID, transport)
            : transportDevice.identity() + ":" + DeviceGraphNodeID::productIDText(identity.transportProductID);

    const auto& pairing = identity.receiverPairingInfo;
    std::optional<uint16_t> productID;
    // Product id order is the adoption's own target PID when known, then a non-receiver wireless
    // PID from the pairing record, else none.
    if (identity.targetProductIDIsKnown) {
        productID = identity.targetProductID;
    } else if (pairing && !HIDPPConstants::isKnownReceiver(pairing->wirelessPID)) {
        productID = pairing->wirelessPID;
    }
    const auto fresh = DeviceCapabilities::capabilityInfos(productID, features, featureSetIsAuthoritative);
    // Capabilities are merged with the fresh ones under featureSetIsAuthoritative. The stored id
    // and name are left alone, so a name set by nameTarget survives re-adoption.
    const auto keepStored = [&](DeviceGraphNode& node) {
        node.capabilities =
            DeviceCapabilities::mergeCapabilityInfos(node.capabilities, fresh, featureSetIsAuthoritative);
        node.isConnected = true;
        node.parentID = parentID;
    };

    const auto stored = after.nodes.find(deviceIndex);
    // Without a product id nothing identifies the target better, so any stored node is kept, even
    // one with a product-based id.
    if (!productID && stored != after.nodes.end()) {
        keepStored(stored->second);
    } else {
        const auto paired = DeviceGraphNodeID::pairedTargetIdentity(transport, serialOf(pairing));
        // A known target PID that is a receiver's own also falls back to the placeholder id.
        const std::string id = productID && !HIDPPConstants::isKnownReceiver(*productID)
                                   ? DeviceGraphNodeID::targetNodeID(*productID, deviceIndex, paired)
                                   : DeviceGraphNodeID::placeholderTargetNodeID(deviceIndex, paired);
        if (stored != after.nodes.end() && stored->second.id == id) {
            keepStored(stored->second);
        } else {
            if (stored != after.nodes.end()) knownDevices.erase(stored->second.id);
            // Unlike slotNode, the name falls back to the adoption's display name and never to a
            // database lookup.
            std::string name = unnamedSlotName;
            if (pairing && pairing->name) {
                name = *pairing->name;
            } else if (identity.displayName) {
                name = *identity.displayName;
            }
            after.nodes.insert_or_assign(deviceIndex,
                                         DeviceGraphNode{id, "target", std::move(name), productID,
                                                         identity.connectionType, true, parentID, deviceIndex, fresh});
        }
    }
    store(transport, std::move(after));
    return load(transport) != before;
}

// Renames every node with that id on every receiver. A change counts only where the name differs,
// so repeating the current name reports false.
bool ReceiverInventory::nameTarget(const std::string& targetID, const std::string& name) {
    bool changed = false;
    for (auto& [transport, nodes] : targets_) {
        for (auto& [slot, node] : nodes) {
            if (node.id != targetID || node.name == name) continue;
            node.name = name;
            changed = true;
        }
    }
    return changed;
}

bool ReceiverInventory::removePairing(uint8_t slot, const std::optional<std::string>& transportRuntimeID,
                                      const std::optional<std::string>& pairingSerial, KnownDevices& knownDevices) {
    // Whole copies of both maps are taken so the end result can be compared to report a change.
    const auto targetsBefore = targets_;
    const auto devicesBefore = deviceRefs_;

    const auto paired = DeviceGraphNodeID::pairedTargetIdentity(transportRuntimeID, pairingSerial);
    // Erases each known device whose key equals the node id its own product id would have in this
    // slot with this paired identity. Entries built for other slots or another paired identity
    // stay.
    std::erase_if(knownDevices, [&](const auto& entry) {
        return entry.first == DeviceGraphNodeID::targetNodeID(entry.second.productID, slot, paired);
    });

    // Keys are collected first because store can erase a transport from targets_, which would
    // invalidate a loop over the map itself.
    std::vector<std::string> transports;
    if (transportRuntimeID) {
        transports.push_back(*transportRuntimeID);
    } else {
        for (const auto& [transport, nodes] : targets_) transports.push_back(transport);
    }
    for (const auto& transport : transports) {
        // A named transport without nodes is skipped rather than created.
        if (!targets_.contains(transport)) continue;
        Snapshot snapshot = load(transport);
        snapshot.nodes.erase(slot);
        snapshot.devices.erase(slot);
        store(transport, std::move(snapshot));
    }
    return targets_ != targetsBefore || deviceRefs_ != devicesBefore;
}

bool ReceiverInventory::clear() {
    // Reports true only when there was something to clear.
    const bool hadEntries = !targets_.empty() || !deviceRefs_.empty();
    targets_.clear();
    deviceRefs_.clear();
    return hadEntries;
}

// Receivers whose transport id belongs to no live device lose their nodes. For the rest, only slot
// devices still in liveDevices are kept, and a receiver whose slot devices are all gone keeps its
// nodes but loses its device map. knownDevices is not touched.
void ReceiverInventory::pruneToDevices(const std::vector<HIDDeviceRef>& liveDevices) {
    std::set<std::string> liveTransports;
    for (const auto& device : liveDevices) liveTransports.insert(transportRuntimeID(device));
    std::erase_if(targets_, [&](const auto& entry) { return !liveTransports.contains(entry.first); });

    std::map<std::string, SlotDevices> kept;
    for (const auto& [transport, devices] : deviceRefs_) {
        // Device maps of dropped receivers go with them, which keeps deviceRefs_ keys within
        // targets_.
        if (!targets_.contains(transport)) continue;
        SlotDevices live;
        for (const auto& [slot, device] : devices) {
            // Devices are matched by equality with a live device, not by transport id.
            if (std::find(liveDevices.begin(), liveDevices.end(), device) != liveDevices.end()) {
                live.insert_or_assign(slot, device);
            }
        }
        if (!live.empty()) kept.insert_or_assign(transport, std::move(live));
    }
    deviceRefs_ = std::move(kept);
}

} // namespace korvel
