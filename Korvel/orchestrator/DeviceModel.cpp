/*
 * Keeps the state of the active pointing device and turns three kinds of runtime input into it:
 * device-graph results, status snapshots and button-control lists. applyGraphTargets picks an
 * active target (the named one if it is supported, else the first connected supported target) and
 * a display target, and copies capabilities and target counts from the graph. A change of target
 * or session generation wipes every earlier readback and capability. applyRuntimeSnapshot filters
 * readings only when the snapshot is connected and free of a permission error. Its receiver-name
 * substitution reads the display-target name and receiver flag that applyGraphTargets stores, so a
 * graph must be applied before it takes effect. The const members turn this stored state into
 * option lists, status labels and description text.
 */
#include "Korvel/orchestrator/DeviceModel.h"

#include "Korvel/profiles/TextTrimming.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string_view>
#include <utility>

namespace korvel {

namespace {

// The HID++ DPI field is 16 bits wide.
constexpr int64_t lowestEncodableDPI = 1;
// Together with the lowest value this gives the accepted DPI range, 1 to 65535. Values outside it
// are dropped from supported lists and ignored in trusted readings.
constexpr int64_t highestEncodableDPI = 0xFFFF;
// The only polling rates accepted from snapshots and supported-rate lists. Any other value, such
// as 3000, is discarded.
constexpr std::array<int64_t, 7> knownPollingRates = {125, 250, 500, 1000, 2000, 4000, 8000};
// A fall of at least this many points in one reading is suspect. For example, 80 to 25 is a fall
// of 55.
constexpr int64_t batteryDropThreshold = 50;
// How close the next reading must be to an unbelieved drop to confirm it.
constexpr int64_t batteryDropConfirmationTolerance = 5;

// Returns a lowered copy. Each char is widened to unsigned char because std::tolower is undefined
// for negative values other than EOF.
std::string lowercased(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

// Case-insensitive "contains" under the C locale: the words tested are ASCII.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
    return lowercased(text).find(lowercased(word)) != std::string::npos;
}

// Trims and then lowercases, so " Available\n" compares equal to "available".
std::string normalizedState(const std::string& state) { return lowercased(trimmedWhitespaceAndNewlines(state)); }

bool isKnownPollingRate(int64_t rate) {
    return std::find(knownPollingRates.begin(), knownPollingRates.end(), rate) != knownPollingRates.end();
}

// Any value the HID++ field can carry: mice go beyond 25600 DPI and in steps other than 50.
bool isTrustedDPI(int64_t dpi) { return dpi >= lowestEncodableDPI && dpi <= highestEncodableDPI; }

// Keeps the current value when the reading is absent or outside 1..65535. For example, a reported
// 0 with a current 800 yields 800.
std::optional<int64_t> trustedDPIOr(const std::optional<int64_t>& reported, const std::optional<int64_t>& current) {
    return reported && isTrustedDPI(*reported) ? reported : current;
}

// Built once on first use. A target with a zero or missing product ID counts as supported only if
// one of these IDs is available.
const std::set<uint16_t>& configurableFeatureIDs() {
    static const std::set<uint16_t> ids = {0x2201, 0x8060, 0x8061, 0x1B04, 0x2110, 0x2120, 0x2121, 0x2130};
    return ids;
}

bool isKnownReceiverProductID(const std::optional<uint16_t>& productID) {
    return productID && HIDPPConstants::knownReceiverProductIDs().contains(*productID);
}

bool isPermissionError(const std::optional<std::string>& error) {
    return error && RuntimeErrorMessages::isDeviceAccessIssue(*error);
}

// An ID that fails to parse never matches. Both the state test and the ID test must hold for the
// same capability.
bool hasAvailableConfigurableCapability(const DeviceGraphNode& node) {
    return std::any_of(node.capabilities.begin(), node.capabilities.end(), [](const DeviceCapabilityInfo& capability) {
        const auto id = parsedFeatureID(capability);
        return normalizedState(capability.state) == "available" && id && configurableFeatureIDs().contains(*id);
    });
}

// A nonzero product ID alone decides the answer, and the capabilities are not consulted then.
// Connection is not tested here.
bool isSupportedTarget(const DeviceGraphNode& node) {
    if (node.kind != "target") return false;
    if (node.productID && *node.productID != 0) return !isKnownReceiverProductID(node.productID);
    return hasAvailableConfigurableCapability(node);
}

bool isConnectedSupportedTarget(const DeviceGraphNode& node) { return node.isConnected && isSupportedTarget(node); }

// The named target wins even when it is disconnected, as long as it is supported. Otherwise the
// first connected supported node wins, in graph order. The pointer refers into the graph and stays
// valid only while the graph is unchanged.
const DeviceGraphNode* activeTargetNode(const std::optional<DeviceGraphResult>& graph) {
    if (!graph) return nullptr;
    const auto& nodes = graph->nodes;
    if (graph->activeTargetID) {
        const auto named = std::find_if(nodes.begin(), nodes.end(),
                                        [&](const DeviceGraphNode& node) { return node.id == *graph->activeTargetID; });
        if (named != nodes.end() && isSupportedTarget(*named)) return &*named;
    }
    const auto first = std::find_if(nodes.begin(), nodes.end(), isConnectedSupportedTarget);
    return first != nodes.end() ? &*first : nullptr;
}

// A preferred node must be a connected target that is not a known receiver, but it need not be
// supported. Otherwise the first connected supported node is used, then any connected target that
// is not a known receiver.
const DeviceGraphNode* displayTargetNode(const std::optional<DeviceGraphResult>& graph,
                                         const std::optional<std::string>& preferring) {
    if (!graph) return nullptr;
    const auto& nodes = graph->nodes;
    const auto isConnectedTarget = [](const DeviceGraphNode& node) {
        return node.kind == "target" && node.isConnected;
    };
    if (preferring) {
        const auto preferred = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceGraphNode& node) {
            return node.id == *preferring && isConnectedTarget(node);
        });
        if (preferred != nodes.end() && !isKnownReceiverProductID(preferred->productID)) return &*preferred;
    }
    const auto supported = std::find_if(nodes.begin(), nodes.end(), isConnectedSupportedTarget);
    if (supported != nodes.end()) return &*supported;
    const auto anyTarget = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceGraphNode& node) {
        return isConnectedTarget(node) && !isKnownReceiverProductID(node.productID);
    });
    return anyTarget != nodes.end() ? &*anyTarget : nullptr;
}

// With no graph every count is zero. count_if's difference type is widened to int64_t.
int64_t countNodes(const std::optional<DeviceGraphResult>& graph,
                   const std::function<bool(const DeviceGraphNode&)>& test) {
    if (!graph) return 0;
    return std::count_if(graph->nodes.begin(), graph->nodes.end(), test);
}

int64_t connectedTargetCount(const std::optional<DeviceGraphResult>& graph) {
    return countNodes(graph, [](const DeviceGraphNode& node) { return node.kind == "target" && node.isConnected; });
}

int64_t visibleTargetCount(const std::optional<DeviceGraphResult>& graph) {
    return countNodes(graph, [](const DeviceGraphNode& node) { return node.kind == "target"; });
}

// Counts connected supported targets, so a disconnected named target is excluded here even when it
// is active.
int64_t switchableTargetCount(const std::optional<DeviceGraphResult>& graph) {
    return countNodes(graph, isConnectedSupportedTarget);
}

bool hasReceiverNode(const std::optional<DeviceGraphResult>& graph) {
    return countNodes(graph, [](const DeviceGraphNode& node) { return node.kind == "receiver"; }) > 0;
}

// The order a file browser gives names: letters without regard to case, runs of digits by their value.
int compareLocalizedStandard(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (std::isdigit(ca) && std::isdigit(cb)) {
            auto endA = i;
            auto endB = j;
            while (endA < a.size() && std::isdigit(static_cast<unsigned char>(a[endA]))) ++endA;
            while (endB < b.size() && std::isdigit(static_cast<unsigned char>(b[endB]))) ++endB;
            auto digitsA = a.substr(i, endA - i);
            auto digitsB = b.substr(j, endB - j);
            // An all-zero run becomes empty: find_first_not_of gives npos, and min clamps it to
            // the size.
            digitsA.remove_prefix(std::min(digitsA.find_first_not_of('0'), digitsA.size()));
            digitsB.remove_prefix(std::min(digitsB.find_first_not_of('0'), digitsB.size()));
            // After stripping, a longer run is the larger number. For example, "file9" against
            // "file10" compares "9" with "10", the sizes are 1 and 2, and the result is -1.
            if (digitsA.size() != digitsB.size()) return digitsA.size() < digitsB.size() ? -1 : 1;
            // Runs of equal length compare lexically, which matches their numeric order. For
            // "a007" against "a7" both runs become "7", the loop finishes, and the fallback
            // compares "a007" < "a7" as plain text.
            if (const auto order = digitsA.compare(digitsB); order != 0) return order < 0 ? -1 : 1;
            i = endA;
            j = endB;
            continue;
        }
        const auto la = std::tolower(ca);
        const auto lb = std::tolower(cb);
        if (la != lb) return la < lb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Equal but for case or leading zeros: fall back to the plain order so that the result is total.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// std::array compares lexicographically, so position is decided first and additionalFlags last.
// The name only breaks a full tie.
bool buttonControlPrecedes(const ButtonInfo& a, const ButtonInfo& b) {
    const auto key = [](const ButtonInfo& control) {
        return std::array<int64_t, 6>{control.position, control.group, control.controlId,
                                      control.taskId,   control.flags, control.additionalFlags};
    };
    const auto keyA = key(a);
    const auto keyB = key(b);
    if (keyA != keyB) return keyA < keyB;
    return compareLocalizedStandard(a.name, b.name) < 0;
}

// A control passes through unchanged if it already lists compatible IDs or has no positive group
// or groupMask. Otherwise bit (g-1) of its mask selects every control in group g. For example,
// mask 0b101 picks groups 1 and 3.
std::vector<ButtonInfo> withDerivedCompatibleControls(const std::vector<ButtonInfo>& controls) {
    std::vector<ButtonInfo> result;
    result.reserve(controls.size());
    for (const auto& control : controls) {
        if (!control.compatibleControlIds.empty() || control.group <= 0 || control.groupMask <= 0) {
            result.push_back(control);
            continue;
        }
        std::vector<int64_t> ids;
        for (const auto& other : controls) {
            // Skips every control with the same ID, including the control itself.
            if (other.controlId == control.controlId) continue;
            // Groups outside 1..64 are skipped so that the shift stays within the 64-bit mask.
            if (other.group < 1 || other.group > 64) continue;
            if ((static_cast<uint64_t>(control.groupMask) >> (other.group - 1)) & 1U) ids.push_back(other.controlId);
        }
        // Sorting makes the derived list independent of the input order.
        std::sort(ids.begin(), ids.end());
        result.push_back(control.withCompatibleControlIds(std::move(ids)));
    }
    return result;
}

bool isGesture(const AppButtonMapping& mapping) { return mapping.action.as<ButtonAction::Gesture>() != nullptr; }

} // namespace

// Accepts an optional "0x" or "0X", then an optional "+", then hex digits only, up to 0xFFFF. The
// prefix must come before the plus. "+0x10" fails because from_chars stops at the 'x' and leaves
// text unread.
std::optional<uint16_t> parsedFeatureID(const DeviceCapabilityInfo& capability) {
    std::string_view text = capability.featureID;
    const auto trimmed = trimmedWhitespaceAndNewlines(text);
    text = trimmed;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    // from_chars takes no sign of its own, so a second sign or a minus fails here.
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Parsing into 32 bits lets an oversized value be seen rather than wrapped. For example,
    // "10000" parses to 0x10000 and is rejected.
    if (error != std::errc() || end != text.data() + text.size() || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Derived values.

std::vector<int64_t> DeviceModel::validDPIValues() const {
    std::vector<int64_t> values;
    std::copy_if(supportedDPIValues_.begin(), supportedDPIValues_.end(), std::back_inserter(values),
                 [](int64_t dpi) { return dpi >= lowestEncodableDPI && dpi <= highestEncodableDPI; });
    std::sort(values.begin(), values.end());
    return values;
}

// Known rates only, sorted in descending order. For example, {1000, 125, 3000} becomes {1000,
// 125}.
std::vector<int64_t> DeviceModel::validPollingRates() const {
    std::vector<int64_t> rates;
    std::copy_if(supportedPollingRates_.begin(), supportedPollingRates_.end(), std::back_inserter(rates),
                 isKnownPollingRate);
    std::sort(rates.begin(), rates.end(), std::greater<>());
    return rates;
}

// The strict comparison keeps the earlier, lower value on a tie. With values 800 and 1200, a
// request for 1000 gives 800.
std::optional<int64_t> DeviceModel::nearestValidDPI(int64_t dpi) const {
    const auto values = validDPIValues();
    if (values.empty()) return std::nullopt;
    const auto distance = [dpi](int64_t value) { return value > dpi ? value - dpi : dpi - value; };
    auto nearest = values.front();
    for (const auto value : values) {
        if (distance(value) < distance(nearest)) nearest = value;
    }
    return nearest;
}

std::string DeviceModel::dpiCapabilityDescription() const {
    const auto values = validDPIValues();
    // The list is sorted, so equal ends mean every entry is the same value. Repeats of one value
    // still read as one DPI value.
    if (!values.empty() && values.front() == values.back()) {
        return "This device reports one DPI value: " + std::to_string(values.front()) + ".";
    }
    if (!values.empty()) {
        // The count includes any duplicate entries.
        return "Device reports " + std::to_string(values.size()) + " DPI values from " +
               std::to_string(values.front()) + " to " + std::to_string(values.back()) + ".";
    }
    // Checked in order: the supported list first, then a runtime error, then a bare current
    // reading.
    if (runtimeError_) return "DPI controls are temporarily unavailable.";
    if (!dpiValue_) return "Korvel has not received DPI capabilities from this device yet.";
    return "Current DPI was read from the device (" + std::to_string(*dpiValue_) +
           "), but Korvel has not received a writable DPI list yet.";
}

std::string DeviceModel::pollingCapabilityDescription() const {
    const auto rates = validPollingRates();
    if (rates.empty()) {
        if (runtimeError_) return "Polling controls are temporarily unavailable.";
        if (!pollingRateHz_) return "This device has not exposed HID++ report-rate controls.";
        return "Current polling rate was read from the device (" + std::to_string(*pollingRateHz_) +
               " Hz), but Korvel has not received its supported rate list yet.";
    }
    if (rates.size() == 1) return "This device reports one polling rate: " + std::to_string(rates.front()) + " Hz.";
    std::string text = "Device reports polling rates: ";
    for (std::size_t i = 0; i < rates.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(rates[i]) + " Hz";
    }
    return text + ".";
}

std::vector<WheelModeSetting> DeviceModel::availableWheelModes() const {
    std::vector<WheelModeSetting> modes;
    // The result follows the order of wheelModeSettingAllCases, not the stored order, and repeated
    // entries collapse to one.
    for (const auto mode : wheelModeSettingAllCases) {
        if (std::find(supportedWheelModes_.begin(), supportedWheelModes_.end(), mode) != supportedWheelModes_.end()) {
            modes.push_back(mode);
        }
    }
    return modes;
}

std::string DeviceModel::wheelCapabilityDescription() const {
    const auto modes = availableWheelModes();
    if (!modes.empty()) {
        std::string text = "Wheel modes: ";
        for (std::size_t i = 0; i < modes.size(); ++i) {
            if (i > 0) text += ", ";
            switch (modes[i]) {
            case WheelModeSetting::freeSpin: text += "Free spin"; break;
            case WheelModeSetting::smartShift: text += "SmartShift"; break;
            case WheelModeSetting::ratcheted: text += "Ratchet"; break;
            }
        }
        return text + ".";
    }
    if (runtimeError_) return "Wheel controls are temporarily unavailable.";
    return "This device has not reported SmartShift or wheel-mode controls.";
}

// True only when the device is connected, polling capability is loaded, no rate has been read and
// no valid rate is listed. In addition, no capability with ID 0x8060 or 0x8061 may be in any state
// other than "unavailable".
bool DeviceModel::isReportRateFeatureMissing() const {
    if (!isConnected_ || pollingCapabilityLoadState_ != DeviceCapabilityLoadState::loaded || pollingRateHz_ ||
        !validPollingRates().empty()) {
        return false;
    }
    return std::none_of(
        activeDeviceCapabilities_.begin(), activeDeviceCapabilities_.end(), [](const DeviceCapabilityInfo& capability) {
            const auto id = parsedFeatureID(capability);
            return id && (*id == 0x8060 || *id == 0x8061) && normalizedState(capability.state) != "unavailable";
        });
}

std::string DeviceModel::pollingReadbackStatusLabel() const {
    if (pollingRateHz_) return "Confirmed readback";
    // The order matters. A connected device that has not loaded, or that lists a matching
    // capability, falls through to "Report-rate feature missing".
    if (isReportRateFeatureMissing()) return "Not exposed by device";
    if (!validPollingRates().empty()) return "Readback unavailable";
    if (isConnected_) return "Report-rate feature missing";
    return "No active device";
}

std::string DeviceModel::pollingReadbackValueText() const {
    // Only a confirmed reading is shown as a number. Every other case yields a fixed word.
    if (pollingRateHz_) return std::to_string(*pollingRateHz_);
    if (!validPollingRates().empty()) return "Unavailable";
    if (isConnected_) return "Not exposed";
    return "No device";
}

// Any reported values mean the state is loaded. A connected device with no capability list is
// still unloaded. Otherwise the state is loaded when nothing matches the IDs or every match is
// absent.
DeviceCapabilityLoadState DeviceModel::capabilityLoadState(const std::set<uint16_t>& featureIDs,
                                                           bool hasReportedValues) const {
    if (!isConnected_) return DeviceCapabilityLoadState::unloaded;
    if (hasReportedValues) return DeviceCapabilityLoadState::loaded;
    if (activeDeviceCapabilities_.empty()) return DeviceCapabilityLoadState::unloaded;
    bool anyMatching = false;
    bool allUnavailable = true;
    for (const auto& capability : activeDeviceCapabilities_) {
        const auto id = parsedFeatureID(capability);
        if (!id || !featureIDs.contains(*id)) continue;
        anyMatching = true;
        // Compared as stored: only the runtime's own word counts as a resolved absence.
        if (capability.state != "unavailable") allUnavailable = false;
    }
    // For example, matching states "unavailable" and "available" leave the state unloaded.
    if (!anyMatching || allUnavailable) return DeviceCapabilityLoadState::loaded;
    return DeviceCapabilityLoadState::unloaded;
}

namespace {

const std::array<std::string_view, 1> hapticWords = {"haptic"};
// Each word is matched as a case-insensitive substring of the capability name.
const std::array<std::string_view, 4> lightingWords = {"lightsync", "lighting", "rgb", "led"};

// Capabilities form the outer loop, so the first capability matching any word wins. The pointer
// refers into the vector.
template <std::size_t N>
const DeviceCapabilityInfo* firstNamed(const std::vector<DeviceCapabilityInfo>& capabilities,
                                       const std::array<std::string_view, N>& words) {
    for (const auto& capability : capabilities) {
        for (const auto word : words) {
            if (containsIgnoringCase(capability.name, word)) return &capability;
        }
    }
    return nullptr;
}

// The state is normalized, so callers compare against lowercase words.
std::optional<std::string> stateOf(const DeviceCapabilityInfo* capability) {
    if (!capability) return std::nullopt;
    return normalizedState(capability->state);
}

} // namespace

bool DeviceModel::supportsHapticFeedback() const {
    return firstNamed(activeDeviceCapabilities_, hapticWords) != nullptr;
}

bool DeviceModel::supportsLightingEffects() const {
    return firstNamed(activeDeviceCapabilities_, lightingWords) != nullptr;
}

std::optional<std::string> DeviceModel::hapticCapabilityState() const {
    return stateOf(firstNamed(activeDeviceCapabilities_, hapticWords));
}

std::optional<std::string> DeviceModel::lightingCapabilityState() const {
    return stateOf(firstNamed(activeDeviceCapabilities_, lightingWords));
}

// Unlike parsedFeatureID, the ID here is neither trimmed nor parsed. Only the exact text "0x8100"
// in either case matches, or a name containing the phrase. The first match wins.
std::optional<std::string> DeviceModel::onboardProfilesCapabilityState() const {
    for (const auto& capability : activeDeviceCapabilities_) {
        std::string upper = capability.featureID;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (upper == "0X8100" || containsIgnoringCase(capability.name, "onboard profiles")) {
            return normalizedState(capability.state);
        }
    }
    return std::nullopt;
}

// Keeps gesture mappings that report gesture actions, in their stored order.
std::vector<AppButtonMapping> DeviceModel::gestureMappings() const {
    std::vector<AppButtonMapping> mappings;
    std::copy_if(activeButtonMappings_.begin(), activeButtonMappings_.end(), std::back_inserter(mappings),
                 [](const AppButtonMapping& mapping) { return isGesture(mapping) && mapping.hasGestureActions(); });
    return mappings;
}

// Sums the configured directions of every gesture mapping, with no hasGestureActions test.
int64_t DeviceModel::assignedGestureDirectionCount() const {
    int64_t count = 0;
    for (const auto& mapping : activeButtonMappings_) {
        if (const auto* gesture = mapping.action.as<ButtonAction::Gesture>()) {
            count += static_cast<int64_t>(gesture->actions.configuredCount());
        }
    }
    return count;
}

// The first profile flagged active wins.
std::optional<std::string> DeviceModel::activeRuntimeProfileName() const {
    const auto active = std::find_if(runtimeProfiles_.begin(), runtimeProfiles_.end(),
                                     [](const ProfileInfo& profile) { return profile.isActive; });
    if (active == runtimeProfiles_.end()) return std::nullopt;
    return active->name;
}

// Bulk updates from the runtime.

std::optional<int64_t> DeviceModel::filteredBatteryPercent(std::optional<int64_t> previous,
                                                           std::optional<int64_t> reported,
                                                           const std::optional<std::string>& status) {
    // A snapshot without a usable reading neither confirms nor cancels a pending drop.
    if (!reported || *reported < 0 || *reported > 100) return previous;
    // Every usable reading clears the pending drop, so a confirmation must come from the very next
    // usable reading.
    const auto unconfirmedDrop = std::exchange(unconfirmedBatteryDrop_, std::nullopt);
    // With no earlier value, any in-range reading is taken, even a large drop or a zero.
    if (!previous) return reported;
    const auto statusWord = status ? std::optional<std::string>(lowercased(*status)) : std::nullopt;
    // A zero after a level of at least 20 is held back unless the status names a battery or
    // thermal fault.
    if (*reported == 0 && *previous >= 20 && statusWord != "invalid_battery" && statusWord != "thermal_error") {
        return previous;
    }
    // Rises, and falls under 50 points, are taken as they are. For example, 80 to 35 is a fall of
    // 45.
    if (*previous - *reported < batteryDropThreshold) return reported;
    // A status other than discharging, such as charging, accepts the drop. A missing status goes
    // on to the confirmation check.
    if (statusWord && statusWord != "discharging") return reported;
    // A large drop while discharging is a glitch when it comes alone, but real when the next
    // reading says the same (a mouse left idle for days).
    if (unconfirmedDrop && std::abs(*unconfirmedDrop - *reported) <= batteryDropConfirmationTolerance) return reported;
    unconfirmedBatteryDrop_ = reported;
    return previous;
}

void DeviceModel::applyRuntimeSnapshot(const DeviceSnapshotResult& snapshot) {
    // Only a trusted snapshot is filtered. An untrusted one is copied as it is, and its
    // capabilities are cleared below.
    const bool trusted = snapshot.isConnected && !isPermissionError(snapshot.runtimeError);
    std::optional<int64_t> battery;
    std::optional<int64_t> dpi;
    std::optional<int64_t> defaultDPIValue;
    std::optional<int64_t> polling;
    if (trusted) {
        battery = filteredBatteryPercent(batteryPercent_, snapshot.batteryPercent, snapshot.batteryStatus);
        dpi = trustedDPIOr(snapshot.currentDPI, dpiValue_);
        defaultDPIValue = trustedDPIOr(snapshot.defaultDPI, defaultDPI_);
        polling = snapshot.pollingRateHz && isKnownPollingRate(*snapshot.pollingRateHz) ? snapshot.pollingRateHz
                                                                                        : pollingRateHz_;
    } else {
        battery = snapshot.batteryPercent;
        dpi = snapshot.currentDPI;
        defaultDPIValue = snapshot.defaultDPI;
        polling = snapshot.pollingRateHz;
        // Raw values skip the filter, so a stored pending drop would no longer match the held
        // battery level.
        unconfirmedBatteryDrop_.reset();
    }

    auto name = deviceName_;
    // Behind a receiver with a known display name, a missing snapshot name keeps the current name.
    if (hasReceiverTransport_ && displayGraphTargetName_ && !displayGraphTargetName_->empty()) {
        if (snapshot.deviceName) {
            // The runtime named the receiver, not the mouse behind it.
            name =
                containsIgnoringCase(*snapshot.deviceName, "receiver") ? displayGraphTargetName_ : snapshot.deviceName;
        }
    } else if (snapshot.deviceName) {
        name = snapshot.deviceName;
    }

    // Every reading is written on each call, so any field the snapshot lacks is cleared rather
    // than kept.
    setIsConnected(snapshot.isConnected);
    setDeviceName(std::move(name));
    setBatteryPercent(battery);
    setBatteryStatusString(snapshot.batteryStatus);
    setDpiValue(dpi);
    setDefaultDPI(defaultDPIValue);
    setPollingRateHz(polling);
    setLastUpdated(std::chrono::system_clock::now());
    setRuntimeError(snapshot.runtimeError);
    setTelemetryQuality(snapshot.telemetryQuality);
    setTelemetryDiagnostics(snapshot.telemetryDiagnostics);
    setWakeRecoveryEvents(snapshot.wakeRecoveryEvents);
    // Runs after the readings are set. It touches load states and lists only, not readings.
    if (!trusted) clearCapabilities();
}

// The namespace qualification selects the free function. Unqualified, the name would resolve to
// this member and call itself forever.
const DeviceGraphNode* DeviceModel::displayTargetNode(const std::optional<DeviceGraphResult>& graph,
                                                      const std::optional<std::string>& preferring) {
    return korvel::displayTargetNode(graph, preferring);
}

// Tests capabilities alone, not kind, connection or product ID.
bool DeviceModel::isSupportedAvailableTarget(const DeviceGraphNode& node) {
    return hasAvailableConfigurableCapability(node);
}

void DeviceModel::applyGraphTargets(const std::optional<DeviceGraphResult>& graph) {
    const auto* active = activeTargetNode(graph);
    const auto activeID = active ? std::optional<std::string>(active->id) : std::nullopt;
    // The display choice prefers the active target, so both usually name the same node.
    const auto* display = displayTargetNode(graph, activeID);

    // The clear below leaves activeDeviceCapabilities_ untouched, so the list set here survives a
    // target change.
    setActiveDeviceCapabilities(active ? active->capabilities : std::vector<DeviceCapabilityInfo>{});
    setConnectedDeviceTargetCount(connectedTargetCount(graph));
    setVisibleDeviceTargetCount(visibleTargetCount(graph));
    setSwitchableDeviceTargetCount(switchableTargetCount(graph));
    setHasReceiverTransport(hasReceiverNode(graph));

    // A new session of the same target is a new device state as well: nothing read before carries over.
    const auto generation = graph ? graph->sessionGeneration : std::nullopt;
    // With no graph both values become nullopt, so losing the graph also counts as a change when a
    // target was active.
    if (activeGraphTargetID_ != activeID || activeGraphSessionGeneration_ != generation) {
        setActiveGraphTargetID(activeID);
        setActiveGraphSessionGeneration(generation);
        clearTelemetryReadbacks();
        clearCapabilities();
    }

    setActiveGraphTargetName(active ? std::optional<std::string>(active->name) : std::nullopt);
    setActiveGraphTargetProductID(active ? active->productID : std::nullopt);
    setDisplayGraphTargetID(display ? std::optional<std::string>(display->id) : std::nullopt);
    setDisplayGraphTargetName(display ? std::optional<std::string>(display->name) : std::nullopt);
    setDisplayGraphTargetProductID(display ? display->productID : std::nullopt);
}

void DeviceModel::applyButtonControls(const std::vector<ButtonInfo>& controls) {
    auto sorted = controls;
    // A stable sort keeps the input order of controls that compare equal.
    std::stable_sort(sorted.begin(), sorted.end(), buttonControlPrecedes);
    setButtonControls(withDerivedCompatibleControls(sorted));
}

void DeviceModel::clearTelemetryReadbacks() {
    setBatteryPercent(std::nullopt);
    setBatteryStatusString(std::nullopt);
    setDpiValue(std::nullopt);
    setDefaultDPI(std::nullopt);
    setPollingRateHz(std::nullopt);
    // Quality becomes the word "unavailable" rather than empty.
    setTelemetryQuality("unavailable");
    setTelemetryDiagnostics({});
    // With previous also cleared, the next reading is accepted as it stands.
    unconfirmedBatteryDrop_.reset();
}

void DeviceModel::clearCapabilities() {
    // Both load states go back to unloaded, so capabilityLoadState must resolve them again.
    setDpiCapabilityLoadState(DeviceCapabilityLoadState::unloaded);
    setPollingCapabilityLoadState(DeviceCapabilityLoadState::unloaded);
    setSupportedDPIValues({});
    setSupportedPollingRates({});
    setSupportedWheelModes({});
    setWheelMode(std::nullopt);
    setWheelModeThreshold(std::nullopt);
    setHiResScrollEnabled(std::nullopt);
    setScrollInverted(std::nullopt);
    // Only resets the buttons when there are any, so the setter is not called for an already empty
    // list.
    if (!buttonControls_.empty()) setButtonControls({});
}

} // namespace korvel
