#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::testing {

// Graph nodes as the runtime reports them for a Unifying receiver and its slots.
inline DeviceGraphNode receiverGraphNode(std::string id = "receiver:1", uint16_t productID = 0xC52B) {
    DeviceGraphNode node;
    node.id = std::move(id);
    node.kind = "receiver";
    node.name = "Unifying Receiver";
    node.productID = productID;
    node.connectionType = "unifyingReceiver";
    node.isConnected = true;
    return node;
}

struct SlotSpec {
    std::string id;
    std::string name;
    bool isConnected = true;
    std::optional<uint16_t> productID = std::nullopt;
    std::optional<int64_t> deviceIndex = std::nullopt;
    std::optional<std::string> parentID = "receiver:1";
    // Offers an available DPI feature: a target with controls.
    bool hasControls = false;
    std::string connectionType = "unifyingReceiver";
};

inline DeviceGraphNode targetGraphNode(const SlotSpec& spec) {
    DeviceGraphNode node;
    node.id = spec.id;
    node.kind = "target";
    node.name = spec.name;
    node.productID = spec.productID;
    node.connectionType = spec.connectionType;
    node.isConnected = spec.isConnected;
    node.parentID = spec.parentID;
    node.deviceIndex = spec.deviceIndex;
    if (spec.hasControls) node.capabilities.push_back({"0x2201", "Adjustable DPI", "available", 7, {}});
    return node;
}

// An application state over the scripted orchestrator, and the environment a Device page takes,
// whose Input Monitoring state, and whether the udev rule is installed, the test sets.
class DevicePageFixture : public AppStateFixture {
protected:
    DevicePageFixture() { makeState(); }

    PageEnvironment environment() {
        PageEnvironment environment{state, {}, &clock};
        environment.system.inputMonitoringState = [this] { return inputMonitoring; };
        environment.system.udevRuleInstalled = [this] { return ruleInstalled; };
        return environment;
    }

    HIDPermissions::InputMonitoringState inputMonitoring = HIDPermissions::InputMonitoringState::granted;
    bool ruleInstalled = false;
};

} // namespace korvel::testing
