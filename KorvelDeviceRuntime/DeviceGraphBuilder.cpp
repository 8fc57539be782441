/*
 * Assembles the device list and the device graph from the active target state, the known-device
 * map and the receiver inventory. inventorySnapshot puts the live target first in the list and
 * passes the list to buildDeviceGraph. buildDeviceGraph places the active receiver, the active
 * target and its paired siblings, then known devices not shown any other way, and last calls
 * mergeInventoryNodes to splice in recorded receiver slots. A single seen set of ids, shared by
 * every stage, keeps a node from appearing twice. The session generation is passed through
 * unchanged.
 */
#include "KorvelDeviceRuntime/DeviceGraphBuilder.h"

#include "KorvelDeviceRuntime/DeviceCapabilities.h"
#include "KorvelServices/DeviceGraphNodeID.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>

namespace korvel {

DeviceListResult DeviceGraphBuilder::inventorySnapshot(const ActiveTargetState& active,
                                                       const std::map<std::string, KnownDevice>& knownDevices,
                                                       const ReceiverInventory& inventory,
                                                       int64_t targetSessionGeneration) {
    std::vector<DeviceInfo> devices;
    const auto current = active.currentDeviceInfo();
    if (current) devices.push_back(*current);
    for (const auto& entry : KnownDevice::sortedEntries(knownDevices, active.activeKnownDeviceID())) {
        // A known entry with the same id as the live entry is skipped, so the target appears once,
        // carrying its current state.
        if (current && current->id && entry.id == *current->id) continue;
        devices.push_back(DeviceInfo{entry.id, entry.name, entry.productID, entry.connectionType, true});
    }
    auto graph = buildDeviceGraph(devices, active, inventory, targetSessionGeneration);
    return DeviceListResult{std::move(devices), std::move(graph)};
}

DeviceGraphResult DeviceGraphBuilder::buildDeviceGraph(const std::vector<DeviceInfo>& devices,
                                                       const ActiveTargetState& active,
                                                       const ReceiverInventory& inventory,
                                                       int64_t targetSessionGeneration) {
    const auto activeTargetID = active.activeGraphTargetID();
    const auto activeKnownID = active.activeKnownDeviceID();
    std::vector<DeviceGraphNode> nodes;
    std::set<std::string> seen;
    std::optional<std::string> activeReceiverID;
    std::optional<std::string> activeNodeID;

    // Records the active node's id so that mergeInventoryNodes never replaces it. When
    // makeActiveTargetNode returns none, no id is recorded and nothing is added.
    const auto addActiveTarget = [&](const std::optional<std::string>& parentID) {
        if (auto target = active.makeActiveTargetNode(parentID)) {
            activeNodeID = target->id;
            seen.insert(target->id);
            nodes.push_back(std::move(*target));
        }
    };
    const auto& transportProductID = active.activeTransportProductID;
    // A receiver node is drawn when the transport is a known receiver and the target sits behind
    // it: the target is receiver-backed, or its product id is unknown, or it differs from the
    // transport's. If the known-receiver id equals the target's own and the target is not
    // receiver-backed, the target goes at the top level instead.
    if (transportProductID && HIDPPConstants::isKnownReceiver(*transportProductID) &&
        (active.activeTargetIsReceiverBacked || !active.productID || *transportProductID != *active.productID)) {
        const auto receiverID = DeviceGraphNodeID::receiverNodeID(*transportProductID, active.activeTransportIdentity);
        nodes.push_back(active.makeActiveReceiverNode(receiverID, *transportProductID));
        seen.insert(receiverID);
        addActiveTarget(receiverID);
        // Siblings come after the receiver and the target; makePairedSiblingNodes adds their ids
        // to seen itself.
        for (auto& sibling : active.makePairedSiblingNodes(receiverID, seen)) nodes.push_back(std::move(sibling));
        activeReceiverID = receiverID;
    } else {
        addActiveTarget(std::nullopt);
    }

    std::vector<DeviceGraphNode> inventoryNodes;
    // The inventory slots are flattened and sorted by id. The sort is stable, so equal ids keep
    // the order in which they were collected.
    for (const auto& [transport, slots] : inventory.targetsByTransportID()) {
        for (const auto& [slot, node] : slots) inventoryNodes.push_back(node);
    }
    std::stable_sort(inventoryNodes.begin(), inventoryNodes.end(),
                     [](const DeviceGraphNode& left, const DeviceGraphNode& right) { return left.id < right.id; });
    // Known devices whose ids the inventory holds are left to the inventory merge, not drawn as
    // fallback nodes.
    std::set<std::string> inventoryIDs;
    for (const auto& node : inventoryNodes) inventoryIDs.insert(node.id);

    for (const auto& device : devices) {
        // The active known device is skipped even when its graph id differs, because the active
        // node already stands for it.
        if (device.id == activeKnownID) continue;
        if (!device.id || inventoryIDs.contains(*device.id) || seen.contains(*device.id)) continue;
        seen.insert(*device.id);
        // A fallback node carries only its product's expected capabilities; a known receiver
        // product id makes it a "receiver" node.
        nodes.push_back(
            DeviceGraphNode{*device.id, HIDPPConstants::isKnownReceiver(device.productID) ? "receiver" : "target",
                            device.name, device.productID, device.connectionType, device.isConnected, std::nullopt,
                            std::nullopt, DeviceCapabilities::expectedCapabilityInfos(device.productID)});
    }

    // This runs last, so inventory slots can attach under any receiver placed above, whether
    // active or known.
    mergeInventoryNodes(inventoryNodes, nodes, seen, activeNodeID);
    return DeviceGraphResult{std::move(nodes), activeTargetID, activeReceiverID, targetSessionGeneration};
}

void DeviceGraphBuilder::mergeInventoryNodes(const std::vector<DeviceGraphNode>& inventoryNodes,
                                             std::vector<DeviceGraphNode>& nodes, std::set<std::string>& seen,
                                             const std::optional<std::string>& activeNodeID) {
    for (const auto& node : inventoryNodes) {
        // An inventory node is kept only when its parent is already in the graph, and a node added
        // earlier in this loop counts as a parent for later ones. Orphans are dropped.
        if (!node.parentID || !seen.contains(*node.parentID)) continue;
        const auto sameSlot = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceGraphNode& existing) {
            return existing.parentID == node.parentID && existing.deviceIndex == node.deviceIndex;
        });
        // A node already in the same parent and slot is replaced, and its id is swapped in seen.
        // For example, a sibling placeholder at slot 2 gives way to the recorded slot-2 node; the
        // active target's node is kept.
        if (sameSlot != nodes.end()) {
            if (sameSlot->id == activeNodeID) continue;
            seen.erase(sameSlot->id);
            *sameSlot = node;
            seen.insert(node.id);
        } else if (seen.insert(node.id).second) {
            nodes.push_back(node);
        }
    }
}

} // namespace korvel
