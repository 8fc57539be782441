/*
 * Turns one snapshot of device and orchestrator readings into the popover's content. The status is
 * picked by priority, the title and connection label come from the device graph or device list,
 * metrics appear only when connected, and a message and the refresh button follow.
 * MenuBarPopoverModel reads a fresh snapshot through its reader on each content() call. It sends
 * change notifications when relevant device or orchestrator fields change.
 */
#include "Korvel/shell/MenuBarPopoverView.h"

#include "Korvel/shell/MenuBarStatus.h"
#include "Korvel/shell/SettingControlPresentation.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/TextTrimming.h"

#include <algorithm>
#include <cctype>

namespace korvel {

namespace {

using View = MenuBarPopoverView;

constexpr const char* connectedMouseTitle = "Connected mouse";
constexpr const char* missingValue = "—";
constexpr const char* unavailable = "Unavailable";

// Lowercases byte by byte. The unsigned char parameter keeps bytes above 127 valid for
// std::tolower.
std::string lowercasedASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return text;
}

// A blank or whitespace-only name gives "Connected mouse".
std::string titleOrFallback(const std::string& name) {
    auto trimmed = trimmedWhitespaceAndNewlines(name);
    return trimmed.empty() ? std::string(connectedMouseTitle) : trimmed;
}

} // namespace

// Priority: a non-blank error, then connected, then refreshing, then any listed device (receiver
// detected), then not connected. An error of only whitespace is ignored. A refresh of a connected
// mouse still reports connected, so its metrics stay.
View::Status View::popoverStatus(const Inputs& inputs) {
    if (inputs.runtimeError) {
        auto trimmed = trimmedWhitespaceAndNewlines(*inputs.runtimeError);
        if (!trimmed.empty()) return {StatusKind::attention, std::move(trimmed)};
    }
    if (inputs.isConnected) return {StatusKind::connected, {}};
    if (inputs.isRefreshing) return {StatusKind::refreshing, {}};
    if (!inputs.devices.empty()) return {StatusKind::receiverDetected, {}};
    return {StatusKind::notConnected, {}};
}

View::DeviceLabels View::connectedDeviceLabels(const Inputs& inputs) {
    // First choice is the graph's active target. It counts only when a node with that id exists
    // and is connected.
    if (inputs.deviceGraph && inputs.deviceGraph->activeTargetID) {
        const auto& nodes = inputs.deviceGraph->nodes;
        const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceGraphNode& candidate) {
            return candidate.id == *inputs.deviceGraph->activeTargetID && candidate.isConnected;
        });
        if (node != nodes.end()) return {titleOrFallback(node->name), connectionKindLabel(node->connectionType)};
    }

    // Fallback: the trimmed device name is compared exactly with each connected device's name,
    // which is not trimmed.
    std::optional<std::string> name;
    if (inputs.deviceName) {
        auto trimmed = trimmedWhitespaceAndNewlines(*inputs.deviceName);
        if (!trimmed.empty()) name = std::move(trimmed);
    }
    std::vector<const DeviceInfo*> connected;
    std::vector<const DeviceInfo*> matching;
    for (const auto& device : inputs.devices) {
        if (!device.isConnected) continue;
        connected.push_back(&device);
        if (name && device.name == *name) matching.push_back(&device);
    }
    // A single name match wins, else a single connected device. For example, two connected devices
    // both named "MX" match twice, the two connected devices give no single choice, and the
    // generic labels below follow.
    const DeviceInfo* used = matching.size() == 1    ? matching.front()
                             : connected.size() == 1 ? connected.front()
                                                     : nullptr;
    if (used) return {titleOrFallback(used->name), connectionKindLabel(used->connectionType)};
    if (inputs.isConnected) return {connectedMouseTitle, "Connected"};
    return {"Korvel", "Not connected"};
}

// Known kinds match case-insensitively, so "BoltReceiver" gives "USB receiver". Unknown text comes
// back trimmed in its original case, and blank text gives "Connected".
std::string View::connectionKindLabel(const std::string& connectionType) {
    const auto lowered = lowercasedASCII(connectionType);
    if (lowered == "unifyingreceiver" || lowered == "boltreceiver" || lowered == "usb receiver") return "USB receiver";
    if (lowered == "bluetooth") return "Bluetooth (beta)";
    if (lowered == "usb") return "USB";
    auto trimmed = trimmedWhitespaceAndNewlines(connectionType);
    return trimmed.empty() ? std::string("Connected") : trimmed;
}

std::string View::attentionMessageText(const std::string& message) {
    // Any other error is a mouse that is missing, asleep or not answering: the same words as the
    // Tune page's notice, beside the popover's refresh button.
    return isInputMonitoringIssue(message) ? "Allow device access for Korvel."
                                           : "Wake or reconnect the mouse, then refresh.";
}

// The connection label is used only for a connected status. Attention is split by
// isInputMonitoringIssue on the trimmed error text.
std::string View::statusLine(const Status& status, const std::string& connectionLabel) {
    switch (status.kind) {
    case StatusKind::refreshing: return "Refreshing";
    case StatusKind::connected: return connectionLabel;
    case StatusKind::receiverDetected: return "Receiver detected";
    case StatusKind::notConnected: return "Not connected";
    case StatusKind::attention:
        return isInputMonitoringIssue(status.attentionMessage) ? "Attention required" : "Mouse not ready";
    }
    // Reached only for a value outside StatusKind; every enumerator returns above.
    return "Not connected";
}

// Refreshing and connected show no message line. Each other status pairs a symbol, its text and a
// tone.
std::optional<View::StatusMessage> View::statusMessage(const Status& status) {
    switch (status.kind) {
    case StatusKind::refreshing:
    case StatusKind::connected: return std::nullopt;
    case StatusKind::receiverDetected:
        return StatusMessage{"antenna.radiowaves.left.and.right", "Waiting for a paired mouse", Tone::orange};
    case StatusKind::notConnected:
        return StatusMessage{"computermouse", "No supported mouse connected", Tone::secondary};
    case StatusKind::attention:
        return StatusMessage{"exclamationmark.triangle.fill", attentionMessageText(status.attentionMessage),
                             Tone::orange};
    }
    return std::nullopt;
}

// A missing value shows the placeholder with "Unavailable" for accessibility. Otherwise 0–14 is
// red, 15–29 orange, and any other value green.
View::MetricColumn View::batteryColumn(const std::optional<int64_t>& percent) {
    if (!percent) return {"Battery", "bolt.slash", Tone::secondary, missingValue, unavailable};
    const auto tone = *percent >= 0 && *percent <= 14    ? Tone::red
                      : *percent >= 15 && *percent <= 29 ? Tone::orange
                                                         : Tone::green;
    const auto number = std::to_string(*percent);
    // For 12 this gives red, "12%" on screen and "12 percent" for accessibility; the symbol comes
    // from batterySymbolName.
    return {"Battery", std::string(batterySymbolName(*percent)), tone, number + "%", number + " percent"};
}

View::MetricColumn View::dpiColumn(const std::optional<int64_t>& dpi) {
    if (!dpi) return {"DPI", "target", Tone::secondary, missingValue, unavailable};
    return {"DPI", "target", Tone::secondary, std::to_string(*dpi), std::to_string(*dpi)};
}

View::MetricColumn View::pollingColumn(const std::optional<int64_t>& hz) {
    if (!hz) return {"Polling", "waveform", Tone::secondary, missingValue, unavailable};
    const auto number = std::to_string(*hz);
    return {"Polling", "waveform", Tone::secondary, number + " Hz", number + " hertz"};
}

// Feedback picks the symbol and help text. isRefreshing alone drives enabled and spinning, so
// "refreshed" feedback during a new refresh still shows a disabled button.
View::RefreshButton View::refreshButton(bool isRefreshing, DeviceRefreshFeedbackState feedback, bool reduceMotion) {
    RefreshButton button;
    switch (feedback) {
    case DeviceRefreshFeedbackState::idle: button = {"arrow.clockwise", "Refresh device state"}; break;
    case DeviceRefreshFeedbackState::refreshing: button = {"arrow.clockwise", "Refreshing device state"}; break;
    case DeviceRefreshFeedbackState::refreshed: button = {"checkmark", "Device state refreshed"}; break;
    case DeviceRefreshFeedbackState::incomplete:
        button = {"exclamationmark.triangle", "Device refresh incomplete"};
        break;
    case DeviceRefreshFeedbackState::timedOut: button = {"exclamationmark.triangle", "Device refresh timed out"}; break;
    case DeviceRefreshFeedbackState::cancelled: button = {"xmark", "Device refresh cancelled"}; break;
    }
    button.isEnabled = !isRefreshing;
    // With reduced motion the button stays still but is still disabled while refreshing.
    button.isSpinning = isRefreshing && !reduceMotion;
    return button;
}

// Labels are computed even when not connected, since they supply the title. The connection label
// is used only for the connected status line.
View::Content View::content(const Inputs& inputs) {
    Content content;
    const auto labels = connectedDeviceLabels(inputs);
    content.title = labels.title;
    content.showsBetaBadge = inputs.isBetaChannel;
    content.status = popoverStatus(inputs);
    content.statusLine = statusLine(content.status, labels.connectionLabel);
    // Metrics appear only for the connected status. An attention error hides them even while the
    // mouse is connected, because attention wins the priority.
    if (content.status.kind == StatusKind::connected) {
        content.metrics = {batteryColumn(inputs.batteryPercent), dpiColumn(inputs.dpiValue),
                           pollingColumn(inputs.pollingRateHz)};
    }
    content.message = statusMessage(content.status);
    content.refreshButton = refreshButton(inputs.isRefreshing, inputs.refreshFeedback, inputs.reduceMotion);
    return content;
}

MenuBarPopoverModel::MenuBarPopoverModel(Reader read) : read_(std::move(read)) {}

std::shared_ptr<MenuBarPopoverModel> MenuBarPopoverModel::make(std::shared_ptr<DeviceModel> device,
                                                               std::shared_ptr<DeviceRuntimeOrchestrating> orchestrator,
                                                               bool isBetaChannel) {
    // The reader keeps the device model and orchestrator alive as long as the popover model. It
    // reads them on each call, so the content never holds stale values.
    auto model = std::make_shared<MenuBarPopoverModel>([device, orchestrator, isBetaChannel] {
        MenuBarPopoverView::Inputs inputs;
        inputs.runtimeError = device->runtimeError();
        inputs.isConnected = device->isConnected();
        inputs.deviceName = device->deviceName();
        inputs.batteryPercent = device->batteryPercent();
        inputs.dpiValue = device->dpiValue();
        inputs.pollingRateHz = device->pollingRateHz();
        inputs.isRefreshing = orchestrator->isRefreshing();
        inputs.refreshFeedback = orchestrator->refreshFeedback();
        inputs.devices = orchestrator->devices();
        inputs.deviceGraph = orchestrator->deviceGraph();
        inputs.isBetaChannel = isBetaChannel;
        return inputs;
    });
    // The subscriptions hold the model weakly: they live inside it.
    std::weak_ptr<MenuBarPopoverModel> weak = model;
    // Only the six fields the inputs read cause a notification; other device fields are ignored.
    auto deviceObservation = device->observe([weak](DeviceModel::Field field) {
        using Field = DeviceModel::Field;
        switch (field) {
        case Field::runtimeError:
        case Field::isConnected:
        case Field::deviceName:
        case Field::batteryPercent:
        case Field::dpiValue:
        case Field::pollingRateHz:
            if (const auto model = weak.lock()) model->notifyChanged();
            break;
        default: break;
        }
    });
    // The subscription is kept in observations_, so it lives exactly as long as the model.
    model->observations_.push_back(
        std::make_shared<ChangeNotifier<DeviceModel::Field>::Subscription>(std::move(deviceObservation)));
    // Orchestrator changes are observed only when it is the concrete DeviceRuntimeOrchestrator.
    // Otherwise its readings refresh only when a device field change triggers a redraw.
    if (const auto observable = std::dynamic_pointer_cast<DeviceRuntimeOrchestrator>(orchestrator)) {
        auto orchestratorObservation = observable->observe([weak](DeviceRuntimeOrchestrator::Field field) {
            using Field = DeviceRuntimeOrchestrator::Field;
            switch (field) {
            case Field::isRefreshing:
            case Field::refreshFeedback:
            case Field::devices:
            case Field::deviceGraph:
                if (const auto model = weak.lock()) model->notifyChanged();
                break;
            default: break;
            }
        });
        model->observations_.push_back(std::make_shared<ChangeNotifier<DeviceRuntimeOrchestrator::Field>::Subscription>(
            std::move(orchestratorObservation)));
    }
    return model;
}

MenuBarPopoverView::Content MenuBarPopoverModel::content(bool reduceMotion) const {
    auto inputs = read_();
    // Reduced motion is not part of the reader's snapshot. Each caller supplies it per call, and
    // it only affects whether the refresh button spins.
    inputs.reduceMotion = reduceMotion;
    return MenuBarPopoverView::content(inputs);
}

} // namespace korvel
