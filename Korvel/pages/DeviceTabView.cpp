/*
 * Decides which of three states the Device page shows and supplies the data for each. `state()`
 * checks the receiver-waiting case first. Only then does it ask whether the model is connected and
 * an active device resolves. `activeDevice` prefers a target node from the graph and falls back to
 * the orchestrator's device list only when the graph has no receiver. `secondaryDevices` lists the
 * remaining devices, leaving out receivers and the active product. `readsField` names the model
 * fields the page's content reads.
 */
#include "Korvel/pages/DeviceTabView.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/pages/DeviceTabCards.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/state/AppState.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

namespace korvel {
namespace {

bool graphHasReceiver(const std::optional<DeviceGraphResult>& graph) {
    return graph && std::any_of(graph->nodes.begin(), graph->nodes.end(),
                                [](const DeviceGraphNode& node) { return node.kind == "receiver"; });
}

} // namespace

DeviceTabView::DeviceTabView(PageEnvironment environment) : environment_(std::move(environment)) {}

DeviceTabView::State DeviceTabView::state() const {
    const auto& device = *environment_.appState->device();
    // The waiting check comes first, so a receiver with no shown target gives the waiting card
    // even when the model reports a connection.
    if (isWaitingForReceiverDevice(device, environment_.appState->deviceRuntime()->deviceGraph())) {
        return State::waitingForReceiver;
    }
    // Both must hold: a connected model alone with no resolvable device falls to the empty state.
    if (device.isConnected() && activeDevice()) return State::activeDevice;
    return State::empty;
}

std::optional<DeviceInfo> DeviceTabView::activeDevice() const {
    const auto& orchestrator = *environment_.appState->deviceRuntime();
    const auto& graph = orchestrator.deviceGraph();
    // Same preference as the active card: the model's chosen target, then the graph's active
    // target.
    auto preferring = environment_.appState->device()->activeGraphTargetID();
    if (!preferring && graph) preferring = graph->activeTargetID;
    return resolveActiveDevice(graph, preferring, orchestrator.devices());
}

std::vector<DeviceInfo> DeviceTabView::secondaryDevices() const {
    const auto active = activeDevice();
    if (!active) return {};
    const auto& orchestrator = *environment_.appState->deviceRuntime();
    std::set<uint16_t> receiverProductIDs;
    if (const auto& graph = orchestrator.deviceGraph()) {
        for (const auto& node : graph->nodes) {
            // Receiver product ids are collected so that receivers appearing in the device list
            // are not shown as further mice.
            if (node.kind == "receiver" && node.productID) receiverProductIDs.insert(*node.productID);
        }
    }
    std::vector<DeviceInfo> further;
    for (const auto& device : orchestrator.devices()) {
        // Devices sharing the active device's product id are dropped too, so the active mouse is
        // not listed twice.
        if (receiverProductIDs.contains(device.productID) || device.productID == active->productID) continue;
        further.push_back(device);
    }
    return further;
}

ReceiverWaitingCard DeviceTabView::waitingCard() const {
    const auto inputMonitoring = environment_.system.inputMonitoringState
                                     ? environment_.system.inputMonitoringState()
                                     : HIDPermissions::InputMonitoringState::unknown;
    auto card = ReceiverWaitingCard::of(inputMonitoring, environment_.appState->device()->runtimeError(),
                                        environment_.appState->deviceRuntime()->deviceGraph());
    // Unlike the active card, prompt and failure are attached here without checking the receiver
    // menu.
    card.pairingPrompt = environment_.appState->device()->receiverPairingPrompt();
    if (const auto& failure = environment_.appState->device()->receiverPairingFailure()) {
        card.pairingFailure = pairingFailureLine(*failure);
    }
    return card;
}

bool DeviceTabView::readsField(DeviceModel::Field field) {
    using Field = DeviceModel::Field;
    switch (field) {
    case Field::batteryPercent:
    case Field::dpiValue:
    case Field::pollingRateHz:
    case Field::deviceName:
    case Field::isConnected:
    case Field::runtimeError:
    // The polling tile's texts follow the reported rates and the report-rate capability.
    case Field::supportedPollingRates:
    case Field::pollingCapabilityLoadState:
    case Field::activeDeviceCapabilities:
    case Field::hasReceiverTransport:
    case Field::receiverPairingPrompt:
    case Field::receiverPairingFailure:
    case Field::isReceiverPairing:
    // Every case above falls through to true.
    case Field::activeGraphTargetID: return true;
    // Any other field is not read by the page.
    default: return false;
    }
}

std::string DeviceTabView::pairingFailureLine(const std::string& failure) {
    // A search that found nothing says so itself; anything else is the failure of the pairing.
    constexpr std::string_view nothingFound = "No mouse was found to pair.";
    // Only an exact match is passed through unprefixed.
    if (failure == nothingFound) return failure;
    return "Pairing failed: " + failure;
}

bool DeviceTabView::receiverHasNothingPaired(const std::optional<DeviceGraphResult>& graph) {
    // The graph has a receiver, but the resolved receiver holds no target with a slot index.
    return graphHasReceiver(graph) && ActiveDeviceCard::receiverMenuNodes(graph).empty();
}

bool DeviceTabView::isWaitingForReceiverDevice(const DeviceModel& device,
                                               const std::optional<DeviceGraphResult>& graph) {
    // With a receiver transport the model's chosen target alone decides, and the graph's own
    // active target is not consulted.
    if (device.hasReceiverTransport()) {
        return DeviceModel::displayTargetNode(graph, device.activeGraphTargetID()) == nullptr;
    }
    // Without a receiver transport and without a graph, the page does not wait.
    if (!graph) return false;
    return graphHasReceiver(graph) && DeviceModel::displayTargetNode(graph, graph->activeTargetID) == nullptr;
}

std::optional<DeviceInfo> DeviceTabView::resolveActiveDevice(const std::optional<DeviceGraphResult>& graph,
                                                             const std::optional<std::string>& preferring,
                                                             const std::vector<DeviceInfo>& devices) {
    if (const auto* node = DeviceModel::displayTargetNode(graph, preferring)) {
        // The node becomes a device record with no first field and product id 0 when the node has
        // none.
        return DeviceInfo{std::nullopt, node->name, node->productID.value_or(0), node->connectionType,
                          node->isConnected};
    }
    // A graph with a receiver never falls back to the device list; the page waits instead.
    if (graphHasReceiver(graph) || devices.empty()) return std::nullopt;
    const auto connected =
        std::find_if(devices.begin(), devices.end(), [](const DeviceInfo& device) { return device.isConnected; });
    // The first connected device, or else the first device of any kind.
    return connected != devices.end() ? *connected : devices.front();
}

ReceiverWaitingCard ReceiverWaitingCard::of(HIDPermissions::InputMonitoringState inputMonitoring,
                                            const std::optional<std::string>& runtimeError,
                                            const std::optional<DeviceGraphResult>& graph) {
    // "Unknown" found no Logitech node to check: the mouse is missing, not the access.
    const bool permissionCase = inputMonitoring == HIDPermissions::InputMonitoringState::denied ||
                                (runtimeError && isInputMonitoringIssue(*runtimeError));
    ReceiverWaitingCard card;
    // The slot list is filled in every case, so the menu beside the card has its nodes even in the
    // permission case.
    card.menuNodes = ActiveDeviceCard::receiverMenuNodes(graph);
    // Missing access outranks an empty receiver, which outranks an unavailable mouse.
    if (permissionCase) {
        card.title = "Device access required";
        card.detail = "Enable device access in General.";
    } else if (card.menuNodes.empty()) {
        // Waking or reconnecting cannot help: a mouse has to be paired first, from the menu beside.
        card.title = DeviceTabView::nothingPairedTitle;
        card.detail = DeviceTabView::nothingPairedDetail;
    } else {
        card.title = "Mouse not available";
        card.detail = "Wake or reconnect the mouse, then refresh.";
    }
    return card;
}

} // namespace korvel
