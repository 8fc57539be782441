#pragma once

#include "KorvelDeviceRuntime/ActiveTargetState.h"
#include "KorvelDeviceRuntime/KnownDevice.h"
#include "KorvelDeviceRuntime/ReceiverInventory.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceListResult.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel {

// The device list and graph, built from scratch on every request: the active receiver and target,
// the known devices, and the recorded receiver slots.
struct DeviceGraphBuilder {
    // The current target first, then every other known device.
    static DeviceListResult inventorySnapshot(const ActiveTargetState& active,
                                              const std::map<std::string, KnownDevice>& knownDevices,
                                              const ReceiverInventory& inventory, int64_t targetSessionGeneration);

    static DeviceGraphResult buildDeviceGraph(const std::vector<DeviceInfo>& devices, const ActiveTargetState& active,
                                              const ReceiverInventory& inventory, int64_t targetSessionGeneration);

    // Inventory nodes of receivers in the graph take the place of the node of their slot, except
    // the active target's node: its live state wins.
    static void mergeInventoryNodes(const std::vector<DeviceGraphNode>& inventoryNodes,
                                    std::vector<DeviceGraphNode>& nodes, std::set<std::string>& seen,
                                    const std::optional<std::string>& activeNodeID);
};

} // namespace korvel
