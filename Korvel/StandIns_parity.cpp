// Stand-ins for derived values of DeviceModel that land with another branch; the least that lets
// the feature-parity tests run.
#include "Korvel/DeviceModel.h"
#include "Korvel/TextTrimming.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace korvel {
namespace {

// Lower-cases byte by byte; the cast to unsigned char keeps bytes above 127 within the range
// std::tolower accepts.
std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only the name is lower-cased, so the needle must already be lower case, as every caller in this
// file passes it.
bool nameContains(const std::string& name, std::string_view needle) {
    return lowered(name).find(needle) != std::string::npos;
}

// Capability order beats needle order: the first capability whose name contains any needle wins,
// and its state comes back trimmed and lower-cased. Example: with "RGB Zone" (state " On ") listed
// before "Lighting", the lighting needles give "on" from "RGB Zone". No match gives nullopt.
std::optional<std::string> firstState(const std::vector<DeviceCapabilityInfo>& capabilities,
                                      std::initializer_list<std::string_view> needles) {
    for (const auto& capability : capabilities) {
        for (const auto needle : needles) {
            if (nameContains(capability.name, needle)) return lowered(trimmedWhitespaceAndNewlines(capability.state));
        }
    }
    return std::nullopt;
}

// True only when the action holds the Gesture alternative.
bool isGesture(const AppButtonMapping& mapping) { return mapping.action.as<ButtonAction::Gesture>() != nullptr; }

} // namespace

// Keeps values from 1 to 65535 and sorts them ascending; duplicates survive. Example: {1600, 0,
// 800, 70000} gives {800, 1600}.
std::vector<int64_t> DeviceModel::validDPIValues() const {
    std::vector<int64_t> values;
    for (const auto value : supportedDPIValues()) {
        if (value >= 1 && value <= 65535) values.push_back(value);
    }
    std::sort(values.begin(), values.end());
    return values;
}

// Keeps only the seven listed rates and sorts them descending; any other reported rate is dropped.
// Example: {500, 1000, 333, 125} gives {1000, 500, 125}.
std::vector<int64_t> DeviceModel::validPollingRates() const {
    std::vector<int64_t> rates;
    for (const auto rate : supportedPollingRates()) {
        if (rate == 125 || rate == 250 || rate == 500 || rate == 1000 || rate == 2000 || rate == 4000 || rate == 8000) {
            rates.push_back(rate);
        }
    }
    std::sort(rates.begin(), rates.end(), std::greater<>());
    return rates;
}

std::string DeviceModel::dpiCapabilityDescription() const {
    const auto values = validDPIValues();
    // The list is sorted, so equal ends mean every entry is the same value; that case, including a
    // single value, is worded as one value.
    if (!values.empty() && values.front() == values.back()) {
        return "This device reports one DPI value: " + std::to_string(values.front()) + ".";
    }
    if (!values.empty()) {
        return "Device reports " + std::to_string(values.size()) + " DPI values from " +
               std::to_string(values.front()) + " to " + std::to_string(values.back()) + ".";
    }
    // With no valid values, a runtime error takes precedence over any current DPI readout.
    if (runtimeError()) return "DPI controls are temporarily unavailable.";
    if (!dpiValue()) return "Korvel has not received DPI capabilities from this device yet.";
    return "Current DPI was read from the device (" + std::to_string(*dpiValue()) +
           "), but Korvel has not received a writable DPI list yet.";
}

// The empty-list cases are tested in order: runtime error first, then no current rate, then a
// known current rate without a list.
std::string DeviceModel::pollingCapabilityDescription() const {
    const auto rates = validPollingRates();
    if (rates.empty() && runtimeError()) return "Polling controls are temporarily unavailable.";
    if (rates.empty() && !pollingRateHz()) return "This device has not exposed HID++ report-rate controls.";
    if (rates.empty()) {
        return "Current polling rate was read from the device (" + std::to_string(*pollingRateHz()) +
               " Hz), but Korvel has not received its supported rate list yet.";
    }
    // Example: rates {1000, 500} become "Device reports polling rates: 1000 Hz, 500 Hz.", fastest
    // first because validPollingRates sorts them that way.
    if (rates.size() == 1) return "This device reports one polling rate: " + std::to_string(rates.front()) + " Hz.";
    std::string text = "Device reports polling rates: ";
    for (std::size_t index = 0; index < rates.size(); ++index) {
        if (index > 0) text += ", ";
        text += std::to_string(rates[index]) + " Hz";
    }
    return text + ".";
}

// Modes are named in wheelModeSettingAllCases order, not the device's order; with no modes, a
// runtime error chooses the unavailable wording.
std::string DeviceModel::wheelCapabilityDescription() const {
    const auto modes = availableWheelModes();
    if (!modes.empty()) {
        std::string text = "Wheel modes: ";
        for (std::size_t index = 0; index < modes.size(); ++index) {
            if (index > 0) text += ", ";
            // The switch has no default, so a WheelModeSetting case without a label here adds only
            // the separator.
            switch (modes[index]) {
            case WheelModeSetting::freeSpin: text += "Free spin"; break;
            case WheelModeSetting::smartShift: text += "SmartShift"; break;
            case WheelModeSetting::ratcheted: text += "Ratchet"; break;
            }
        }
        return text + ".";
    }
    if (runtimeError()) return "Wheel controls are temporarily unavailable.";
    return "This device has not reported SmartShift or wheel-mode controls.";
}

// Filters the fixed case list by membership in supportedWheelModes, so repeats from the device
// collapse and the order follows wheelModeSettingAllCases.
std::vector<WheelModeSetting> DeviceModel::availableWheelModes() const {
    std::vector<WheelModeSetting> modes;
    for (const auto mode : wheelModeSettingAllCases) {
        if (std::find(supportedWheelModes().begin(), supportedWheelModes().end(), mode) !=
            supportedWheelModes().end()) {
            modes.push_back(mode);
        }
    }
    return modes;
}

// Support means only that a matching capability exists, whatever its state string says.
bool DeviceModel::supportsHapticFeedback() const { return hapticCapabilityState().has_value(); }

bool DeviceModel::supportsLightingEffects() const { return lightingCapabilityState().has_value(); }

std::optional<std::string> DeviceModel::hapticCapabilityState() const {
    return firstState(activeDeviceCapabilities(), {"haptic"});
}

std::optional<std::string> DeviceModel::lightingCapabilityState() const {
    // The first capability whose name contains any of these four words decides; needle order
    // matters only within one capability.
    return firstState(activeDeviceCapabilities(), {"lightsync", "lighting", "rgb", "led"});
}

// Matches feature ID "0x8100" compared after upper-casing, so both "0x8100" and "0X8100" match, or
// a name containing "onboard profiles". Unlike parsedFeatureID, the ID is compared without
// trimming.
std::optional<std::string> DeviceModel::onboardProfilesCapabilityState() const {
    for (const auto& capability : activeDeviceCapabilities()) {
        auto upper = capability.featureID;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == "0X8100" || nameContains(capability.name, "onboard profiles")) {
            return lowered(trimmedWhitespaceAndNewlines(capability.state));
        }
    }
    return std::nullopt;
}

std::vector<AppButtonMapping> DeviceModel::gestureMappings() const {
    std::vector<AppButtonMapping> mappings;
    for (const auto& mapping : activeButtonMappings()) {
        if (mapping.hasGestureActions()) mappings.push_back(mapping);
    }
    return mappings;
}

// Sums the configured directions of each Gesture action. This tests the action type, while
// gestureMappings asks hasGestureActions. Example: two gesture buttons with 2 and 4 configured
// directions give 6.
int64_t DeviceModel::assignedGestureDirectionCount() const {
    int64_t count = 0;
    for (const auto& mapping : activeButtonMappings()) {
        if (isGesture(mapping)) {
            count += static_cast<int64_t>(mapping.action.as<ButtonAction::Gesture>()->actions.configuredCount());
        }
    }
    return count;
}

// The first profile flagged active wins, and later ones are ignored; none active gives nullopt.
std::optional<std::string> DeviceModel::activeRuntimeProfileName() const {
    for (const auto& profile : runtimeProfiles()) {
        if (profile.isActive) return profile.name;
    }
    return std::nullopt;
}

// Parses hex after trimming, dropping one 0x/0X prefix and then one '+'; the whole rest must be
// hex digits that fit in 16 bits. Examples: " 0x1B04 " gives 0x1B04, "+10" gives 16, "0x+5" gives
// 5, and "+0x5", "0x" and "12G" give nullopt.
std::optional<uint16_t> DeviceModel::parsedFeatureID(const DeviceCapabilityInfo& capability) {
    auto text = trimmedWhitespaceAndNewlines(capability.featureID);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    if (text.empty()) return std::nullopt;
    uint16_t value = 0;
    // from_chars reports values that do not fit, such as "10000" (65536), as an error, and those
    // are rejected like invalid text.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The end check rejects trailing text that from_chars stops before, such as "12 ab".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace korvel
