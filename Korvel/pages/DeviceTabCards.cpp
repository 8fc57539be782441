/*
 * Computes the texts, colours and actions of the Device page's cards from the application state.
 * `ActiveDeviceCard` asks the app state's device model and runtime orchestrator afresh on every
 * call. It finds the shown node through `activeTargetID`, which prefers the model's chosen target
 * over the graph's. The battery, DPI and polling tiles are plain value structs built from model
 * readings. Static helpers take a graph directly so the view can reuse them. Actions start
 * coroutines on the main executor that hold the state only weakly, so a task whose state is gone
 * does nothing.
 */
#include "Korvel/pages/DeviceTabCards.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/pages/DeviceTabView.h"
#include "Korvel/state/AppState.h"
#include "concurrency/Task.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace korvel {
namespace {

constexpr const char* emDash = "\u2014";
constexpr const char* separator = " \u00B7 ";

using Role = ControlColor::Role;

// Upper-case hex, zero-padded to four digits: 171 gives "0x00AB".
std::string hexProductID(uint16_t productID) { return fmt::format("0x{:04X}", productID); }

asio::awaitable<void> switchTarget(std::weak_ptr<AppState> weakState, std::string targetID) {
    const auto state = weakState.lock();
    // If the state is gone before the task runs, no switch is requested.
    if (!state) co_return;
    co_await state->selectDeviceTarget(std::move(targetID));
    co_return;
}

// The orchestrator is taken from the application state again before each step.
asio::awaitable<void> refreshAndReprobe(std::weak_ptr<AppState> weakState) {
    // The state is locked again for each step, because it can be released while the first step is
    // suspended; a released state skips the step.
    if (const auto state = weakState.lock()) {
        const auto orchestrator = state->deviceRuntime();
        // The refresh result is ignored, so the snapshot step runs whatever it reports.
        [[maybe_unused]] const auto result = co_await orchestrator->refresh(true);
    }
    if (const auto state = weakState.lock()) {
        const auto orchestrator = state->deviceRuntime();
        co_await orchestrator->refreshRuntimeSnapshot(true);
    }
    co_return;
}

} // namespace

std::string connectionTypeLabel(std::string_view connectionType) {
    if (connectionType == "unifyingReceiver") return "USB receiver";
    if (connectionType == "bluetooth") return "Bluetooth (beta)";
    // An empty value, "unknown" or an em dash all become an em dash; other unrecognized types pass
    // through verbatim.
    if (connectionType.empty() || connectionType == emDash || connectionType == "unknown") return emDash;
    return std::string(connectionType);
}

std::optional<int64_t> BatteryMetricCard::knownPercent() const {
    // A negative reading becomes none; an absent one stays absent.
    if (percent && *percent < 0) return std::nullopt;
    return percent;
}

std::string BatteryMetricCard::symbolName() const {
    const auto known = knownPercent();
    // Unknown or 0 shows the empty symbol, 1–24 the quarter, 25–74 the half, 75 and above the full
    // one; 24 gives 25percent, 75 gives 100percent.
    if (!known || *known == 0) return "battery.0percent";
    if (*known <= 24) return "battery.25percent";
    if (*known <= 74) return "battery.50percent";
    return "battery.100percent";
}

std::string BatteryMetricCard::valueText() const {
    const auto known = knownPercent();
    return known ? fmt::to_string(*known) : emDash;
}

std::string BatteryMetricCard::accessibilityLabel() const {
    const auto known = knownPercent();
    return known ? fmt::format("Battery {} percent", *known) : "Battery unknown";
}

double BatteryLevelBar::fillFraction() const {
    // A negative reading is unknown: clamped to 0 like an absent one.
    int64_t clamped = percent.value_or(0);
    // Readings of 100 and above fill the bar, and negative ones fall below 1 and become 0.
    if (clamped > 99) clamped = 100;
    if (clamped < 1) clamped = 0;
    if (clamped == 0) return 0;
    // A present charge never drops below the minimum: 3 gives 0.03, raised to 0.06, while 50 gives
    // 0.5.
    return std::max(static_cast<double>(clamped) / 100.0, minimumFillFraction);
}

// The drawn width is taken as at least 1, so a zero width still scales the fraction by 1.
double BatteryLevelBar::fillWidth(double drawnWidth) const { return fillFraction() * std::max(drawnWidth, 1.0); }

std::optional<std::string> DeviceMetricCard::shownDetail() const {
    // A confirmed read-back hides the third line, an unverified one shortens to "No readback", and
    // any other detail shows verbatim.
    if (detail == confirmedDetail) return std::nullopt;
    if (detail == unverifiedDetail) return std::string("No readback");
    return detail;
}

std::string DeviceMetricCard::accessibilityText() const {
    // Label "DPI", value "1600", no unit, unverified detail: "DPI 1600, No readback".
    auto base = label + " " + value;
    if (unit) base += " " + *unit;
    const auto shown = shownDetail();
    return shown ? base + ", " + *shown : base;
}

ActiveDeviceCard::ActiveDeviceCard(PageEnvironment environment, DeviceInfo device)
    : environment_(std::move(environment)),
      device_(std::move(device)) {}

std::optional<std::string> ActiveDeviceCard::activeTargetID() const {
    // The model's chosen target wins, and the graph's active target is only the fallback.
    if (auto id = environment_.appState->device()->activeGraphTargetID()) return id;
    const auto& graph = environment_.appState->deviceRuntime()->deviceGraph();
    return graph ? graph->activeTargetID : std::nullopt;
}

std::optional<DeviceGraphNode> ActiveDeviceCard::displayNode() const {
    const auto* node =
        DeviceModel::displayTargetNode(environment_.appState->deviceRuntime()->deviceGraph(), activeTargetID());
    return node ? std::optional<DeviceGraphNode>(*node) : std::nullopt;
}

std::string ActiveDeviceCard::title() const {
    // Falls back from the node's name to the model's device name to the constructor's device;
    // empty names are skipped at each step.
    if (const auto node = displayNode(); node && !node->name.empty()) return node->name;
    if (const auto& name = environment_.appState->device()->deviceName(); name && !name->empty()) return *name;
    return device_.name;
}

std::string ActiveDeviceCard::identifierText() const {
    const auto node = displayNode();
    // Product id beats slot index; with neither, or no node, the constructor device's product id
    // is used.
    if (node && node->productID) return hexProductID(*node->productID);
    if (node && node->deviceIndex) return fmt::format("receiver slot {}", *node->deviceIndex);
    return hexProductID(device_.productID);
}

std::string ActiveDeviceCard::connectionLabel() const {
    const auto node = displayNode();
    // With a node, its connection type is used even when empty (shown as an em dash); the
    // constructor device's type is not consulted.
    return connectionTypeLabel(node ? node->connectionType : device_.connectionType);
}

// For example "USB receiver · 0x00AB".
std::string ActiveDeviceCard::subtitle() const { return connectionLabel() + separator + identifierText(); }

std::vector<DeviceGraphNode> ActiveDeviceCard::targetNodes() const {
    return targetNodes(environment_.appState->deviceRuntime()->deviceGraph());
}

bool ActiveDeviceCard::showsReceiverMenu() const {
    return showsReceiverMenu(environment_.appState->deviceRuntime()->deviceGraph());
}

std::vector<DeviceGraphNode> ActiveDeviceCard::receiverMenuNodes() const {
    return receiverMenuNodes(environment_.appState->deviceRuntime()->deviceGraph());
}

std::optional<std::string> ActiveDeviceCard::bannerMessage() const {
    return environment_.appState->device()->runtimeError();
}

std::optional<std::string> ActiveDeviceCard::pairingPrompt() const {
    // The prompt and the failure line appear only while the receiver menu is shown.
    if (!showsReceiverMenu()) return std::nullopt;
    return environment_.appState->device()->receiverPairingPrompt();
}

std::optional<std::string> ActiveDeviceCard::pairingFailure() const {
    if (!showsReceiverMenu()) return std::nullopt;
    const auto& failure = environment_.appState->device()->receiverPairingFailure();
    if (!failure) return std::nullopt;
    return DeviceTabView::pairingFailureLine(*failure);
}

std::optional<SetupSummaryStrip> ActiveDeviceCard::setupStrip() const {
    // Without a permission callback the state counts as unknown, which never yields a strip.
    const auto inputMonitoring = environment_.system.inputMonitoringState
                                     ? environment_.system.inputMonitoringState()
                                     : HIDPermissions::InputMonitoringState::unknown;
    // Only a denied state produces the strip.
    if (inputMonitoring != HIDPermissions::InputMonitoringState::denied) return std::nullopt;
    // A permission error already has the banner that explains it.
    const auto& error = environment_.appState->device()->runtimeError();
    if (error && isInputMonitoringIssue(*error)) return std::nullopt;
    return SetupSummaryStrip{"Setup required", "Device access is off.", KorvelSetupState::actionNeeded};
}

BatteryMetricCard ActiveDeviceCard::batteryCard() const {
    const auto& percent = environment_.appState->device()->batteryPercent();
    // The tint comes from the same reading, so an unknown value is secondary-coloured.
    return {percent, batteryTint(percent)};
}

DeviceMetricCard ActiveDeviceCard::dpiCard() const {
    const auto& dpi = environment_.appState->device()->dpiValue();
    // Without a DPI reading the value is an em dash and the detail unverified, shown as "No
    // readback".
    return {"DPI",        dpi ? fmt::to_string(*dpi) : emDash,
            std::nullopt, dpi ? DeviceMetricCard::confirmedDetail : DeviceMetricCard::unverifiedDetail,
            "scope",      {Role::secondary}};
}

DeviceMetricCard ActiveDeviceCard::pollingCard() const {
    const auto& device = *environment_.appState->device();
    return {"Polling",
            device.pollingReadbackValueText(),
            device.pollingRateHz() ? std::optional<std::string>("Hz") : std::nullopt,
            device.pollingReadbackStatusLabel(),
            "waveform",
            {Role::secondary}};
}

void ActiveDeviceCard::requestTargetSwitch(std::string targetID) const {
    // Fire and forget: the task gets a weak reference to the state, and the outcome reaches the
    // card only through the models.
    spawnTask(environment_.appState->mainExecutor(), switchTarget(environment_.appState, std::move(targetID)));
}

bool ActiveDeviceCard::showsReceiverMenu(const std::optional<DeviceGraphResult>& graph) {
    // Without an active receiver there is no menu.
    if (!graph || !graph->activeReceiverID) return false;
    return std::any_of(graph->nodes.begin(), graph->nodes.end(), [&](const DeviceGraphNode& node) {
        if (node.kind != "target" || node.parentID != graph->activeReceiverID) return false;
        // With an active target, only that target counts, and only if it hangs under the active
        // receiver; without one, any connected child of the receiver counts.
        return graph->activeTargetID ? node.id == *graph->activeTargetID : node.isConnected;
    });
}

std::vector<DeviceGraphNode> ActiveDeviceCard::receiverMenuNodes(const std::optional<DeviceGraphResult>& graph) {
    if (!graph) return {};
    std::optional<std::string> receiverID = graph->activeReceiverID;
    if (graph->activeTargetID) {
        const auto active = std::find_if(graph->nodes.begin(), graph->nodes.end(), [&](const DeviceGraphNode& node) {
            return node.id == *graph->activeTargetID;
        });
        // The receiver of the active target replaces the graph's active receiver; if that target
        // id matches no node, the active receiver is kept.
        if (active != graph->nodes.end()) receiverID = active->parentID;
    }
    if (!receiverID) return {};
    std::vector<DeviceGraphNode> slots;
    for (const auto& node : graph->nodes) {
        // Only targets with a slot index are kept, which the comparator below relies on when it
        // dereferences the index.
        if (node.kind == "target" && node.deviceIndex && node.parentID == receiverID) slots.push_back(node);
    }
    std::stable_sort(slots.begin(), slots.end(), [](const DeviceGraphNode& a, const DeviceGraphNode& b) {
        return *a.deviceIndex < *b.deviceIndex;
    });
    return slots;
}

ControlColor ActiveDeviceCard::batteryTint(const std::optional<int64_t>& percent) {
    // 0–14 is red, 15–29 orange, 30 and above green; a negative or absent reading is secondary. 14
    // gives red and 15 orange.
    if (!percent || *percent < 0) return {Role::secondary};
    if (*percent <= 14) return {Role::red};
    if (*percent <= 29) return {Role::orange};
    return {Role::green};
}

EmptyDeviceCard::EmptyDeviceCard(PageEnvironment environment) : environment_(std::move(environment)) {}

std::string EmptyDeviceCard::explanation() const {
    const auto& system = environment_.system;
    // Unknown is no Logitech node to check: with the rule installed, the device is what is missing.
    const bool waitsForDevice = system.inputMonitoringState &&
                                system.inputMonitoringState() == HIDPermissions::InputMonitoringState::unknown &&
                                system.udevRuleInstalled && system.udevRuleInstalled();
    // Inactive monitoring outranks the waiting-for-device text in the overload below.
    return explanation(environment_.appState->deviceRuntime()->isMonitoringActive(), waitsForDevice);
}

std::string EmptyDeviceCard::explanation(bool isMonitoringActive, bool waitsForDevice) {
    if (!isMonitoringActive) return "Device monitoring is unavailable. Open Settings -> General to check permissions.";
    if (waitsForDevice) return InputMonitoringSettings::waitingForDevice;
    return "Pair a Logitech mouse to start managing it.";
}

void EmptyDeviceCard::refresh() const {
    // Each call spawns its own independent task.
    spawnTask(environment_.appState->mainExecutor(), refreshAndReprobe(environment_.appState));
}

DeviceStatusPill SecondaryDeviceCard::pill() const {
    return device.isConnected ? DeviceStatusPill{"Connected", {Role::green}}
                              : DeviceStatusPill{"Offline", {Role::secondary}};
}

std::string SecondaryDeviceCard::accessibilityLabel() const {
    // For example "name, Bluetooth (beta), connected".
    return device.name + ", " + connectionLabel() + ", " + (device.isConnected ? "connected" : "offline");
}

} // namespace korvel
