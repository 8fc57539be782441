/*
 * Computes one parity row per feature area for the device active in a DeviceModel. Each row has a
 * status, a user-facing detail, and the state and operations of the matching device capabilities.
 * officialFeatureParityItems walks every area in case order. statusAndDetail picks status and text
 * from the model. capabilityState and capabilityOperations match reported capabilities by feature
 * ID through parityFeatureIDTable, or by name for haptics and lighting. supportsButtonRemapping
 * and supportsButtonDiversion feed both these rows and the control plan. The raw-value, title and
 * source helpers, the JSON pairs and KorvelFeatureParitySummary turn rows into text, counts and
 * back.
 */
#include "Korvel/orchestrator/DeviceModelOfficialFeatureParity.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/JSONValueReading.h"
#include "Korvel/profiles/TextTrimming.h"
#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"
#include "hidpp/HIDPPConstants.h"

#include <cctype>
#include <charconv>
#include <map>
#include <span>

namespace korvel {
namespace {

using Status = KorvelFeatureParityStatus;
using Feature = KorvelFeatureParity;

// Lowercases byte by byte. The unsigned char cast keeps bytes above 127 valid as arguments to
// std::tolower.
std::string lowered(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Trims first, then lowercases, so " Available\n" compares equal to "available".
std::string normalizedParityState(const std::string& state) { return lowered(trimmedWhitespaceAndNewlines(state)); }

// Capability names are ASCII in the HID++ feature tables, so folding ASCII case is enough.
bool nameContainsAny(const std::string& name, std::span<const std::string_view> needles) {
    // A plain substring test on the lowered name, so the needles must already be lowercase. For
    // example, "RGB Effects" matches "rgb".
    const auto folded = lowered(name);
    for (const auto needle : needles) {
        if (folded.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Name fragments used only for haptics and lighting, which have no entry in the feature-ID table.
constexpr std::array<std::string_view, 1> hapticNames = {"haptic"};
constexpr std::array<std::string_view, 4> lightingNames = {"lightsync", "lighting", "rgb", "led"};

// For each id of the area, in table order, the first capability with that id.
std::vector<const DeviceCapabilityInfo*> capabilitiesByFeatureID(const DeviceModel& model, Feature feature) {
    // The outer loop runs over table IDs, so results keep table order. The inner break takes at
    // most one capability per ID, so duplicates reported under the same ID are not repeated. An
    // area with no table entry gets an empty list.
    std::vector<const DeviceCapabilityInfo*> matched;
    for (const auto featureID : parityFeatureIDTable(feature)) {
        for (const auto& capability : model.activeDeviceCapabilities()) {
            if (parsedFeatureID(capability) == featureID) {
                matched.push_back(&capability);
                break;
            }
        }
    }
    return matched;
}

std::vector<const DeviceCapabilityInfo*> matchedCapabilities(const DeviceModel& model, Feature feature) {
    // Haptics and lighting are matched by name and can yield several capabilities, in the model's
    // capability order. Every other area is matched by feature ID.
    if (feature != Feature::hapticFeedback && feature != Feature::lightingEffects) {
        return capabilitiesByFeatureID(model, feature);
    }
    const auto names = feature == Feature::hapticFeedback ? std::span<const std::string_view>(hapticNames)
                                                          : std::span<const std::string_view>(lightingNames);
    std::vector<const DeviceCapabilityInfo*> matched;
    for (const auto& capability : model.activeDeviceCapabilities()) {
        if (nameContainsAny(capability.name, names)) matched.push_back(&capability);
    }
    return matched;
}

bool contains(const std::vector<DeviceCapabilityOperation>& operations, DeviceCapabilityOperation operation) {
    return std::find(operations.begin(), operations.end(), operation) != operations.end();
}

// Same rule as the control plan's connection fallback, but in status terms: connected without
// evidence is partial, and disconnected is unavailable.
Status statusByConnection(const DeviceModel& model) {
    return model.isConnected() ? Status::partial : Status::unavailable;
}

// Without a resolved paired mouse behind a receiver, the identity is the receiver's, not the mouse's.
bool receiverTargetUnresolved(const DeviceModel& model) {
    // Without a receiver the device itself is the target, so its identity counts as resolved.
    if (!model.hasReceiverTransport()) return false;
    // Behind a receiver the target is unresolved when there is no active target, no product ID, an
    // ID of zero, or an ID that belongs to a known receiver.
    if (!model.activeGraphTargetID()) return true;
    const auto& productID = model.activeGraphTargetProductID();
    return !productID || *productID == 0 || HIDPPConstants::knownReceiverProductIDs().contains(*productID);
}

Status identityStatus(const DeviceModel& model) {
    if (!model.isConnected()) return Status::unavailable;
    if (receiverTargetUnresolved(model)) return Status::partial;
    if (!model.deviceName()) return Status::partial;
    return Status::ready;
}

// Checks run in the same order as identityStatus, so the detail agrees with the status. The first
// receiver message covers a missing target. The second covers a target whose model is unresolved,
// and names it when a name is known.
std::string identityDetail(const DeviceModel& model) {
    if (!model.isConnected()) return "No connected Logitech device is active.";
    if (model.hasReceiverTransport() && !model.activeGraphTargetID()) {
        return "A Logitech receiver is connected, but Korvel has not resolved a paired mouse as the active target.";
    }
    if (receiverTargetUnresolved(model)) {
        if (!model.activeGraphTargetName()) {
            return "A Logitech receiver is connected, but Korvel has not resolved the paired mouse as the active "
                   "target.";
        }
        return *model.activeGraphTargetName() +
               " is connected through a receiver, but its exact model has not been resolved.";
    }
    if (model.deviceName() && !model.deviceName()->empty()) return *model.deviceName() + " is the active device.";
    return "A device is connected, but its name was not resolved.";
}

// The DPI and report-rate rows: a reported list with a read-back is ready.
Status valueStatus(const DeviceModel& model, bool hasList, bool hasReadback) {
    // With a list and a read-back the row is ready. Either one alone is partial, and neither falls
    // back to the connection. A read-back without a list is partial here, but blocked in the
    // control plan.
    if (hasList) return hasReadback ? Status::ready : Status::partial;
    return hasReadback ? Status::partial : statusByConnection(model);
}

// Ready needs both reported support and a current value. Support alone is partial.
Status accelerationStatus(const DeviceModel& model) {
    if (model.supportsPointerAcceleration() && model.currentAcceleration()) return Status::ready;
    if (model.supportsPointerAcceleration()) return Status::partial;
    return statusByConnection(model);
}

std::string accelerationDetail(const DeviceModel& model) {
    // The value is printed with two decimals, so 0.5 becomes "0.50".
    if (model.supportsPointerAcceleration() && model.currentAcceleration()) {
        // to_chars: a "." whatever the process locale, which the desktop toolkit sets from the environment.
        char value[512]; // the largest double in fixed notation has 309 digits
        // to_chars writes no terminator, so the string is built from the range between value and
        // the returned end pointer.
        const auto end =
            std::to_chars(value, value + sizeof value, *model.currentAcceleration(), std::chars_format::fixed, 2).ptr;
        return "Pointer acceleration is controlled through the desktop and verified by readback at " +
               std::string(value, end) + ".";
    }
    if (model.supportsPointerAcceleration()) {
        return "The desktop reports pointer acceleration support, but Korvel has no verified readback yet.";
    }
    if (model.isConnected()) return "The desktop did not report pointer acceleration support for this active mouse.";
    return "Pointer acceleration requires an active mouse and desktop readback.";
}

std::string remappingDetail(const DeviceModel& model) {
    // The count is the number of controls that were read, with no singular form. Three controls
    // give "3 remappable controls are available."
    const auto count = std::to_string(model.buttonControls().size());
    if (supportsButtonRemapping(model)) return count + " remappable controls are available.";
    if (model.buttonControls().empty()) return "No remappable controls have been read from the device.";
    return count + " controls were read, but this active target has no verified writable button capability.";
}

constexpr const char* noButtonEventCapability =
    "Button controls were read, but this active target has no verified button event capability.";

std::string gestureDetail(const DeviceModel& model) {
    if (supportsButtonDiversion(model)) {
        return "Gesture actions are available through diverted button press, pointer motion, and release.";
    }
    if (model.buttonControls().empty()) return "No diverted button controls are available for gesture actions yet.";
    return noButtonEventCapability;
}

std::string overlayDetail(const DeviceModel& model) {
    // Each part picks its singular or plural form. One trigger and three directions give "1
    // gesture trigger with 3 configured directions are configured." followed by the
    // planned-overlay sentence.
    const auto triggers = model.gestureMappings().size();
    if (triggers >= 1) {
        const auto directions = model.assignedGestureDirectionCount();
        const auto triggerPart =
            triggers == 1 ? std::string("1 gesture trigger") : std::to_string(triggers) + " gesture triggers";
        const auto directionPart = directions == 1 ? std::string("1 configured direction")
                                                   : std::to_string(directions) + " configured directions";
        return triggerPart + " with " + directionPart +
               " are configured. Pointer-motion dispatch is available; a cursor-adjacent overlay remains planned.";
    }
    if (supportsButtonDiversion(model)) {
        return "Remappable controls are available, but no gesture trigger is configured for an action overlay yet.";
    }
    if (!model.buttonControls().empty()) return noButtonEventCapability;
    return "Action overlay support needs a verified diverted trigger button before it can be useful.";
}

// Same thresholds as the easy-switch availability. For example, switchable 1 with visible 3 gives
// partial, and visible 1 gives planned.
Status easySwitchStatus(const DeviceModel& model) {
    if (model.switchableDeviceTargetCount() > 1) return Status::ready;
    if (model.visibleDeviceTargetCount() < 2) return Status::planned;
    return Status::partial;
}

std::string easySwitchDetail(const DeviceModel& model) {
    if (model.switchableDeviceTargetCount() > 1) {
        return "Connected receiver targets can be switched from Korvel; offline slots stay visible for receiver "
               "management.";
    }
    if (model.visibleDeviceTargetCount() < 2) {
        return "Device switching needs receiver slot enumeration before target switching can be shown.";
    }
    return "Receiver slot inventory is visible, but no second connected controllable target is available to switch "
           "to.";
}

// The host-profile sentence is built first and shared by the "available" and "expected" texts. Two
// profiles with an active one named Work give "Korvel has 2 host profiles ready for host-side
// switching. Active: Work." Any other state, or no state, gets the fixed last message.
std::string onboardDetail(const DeviceModel& model) {
    const auto state = model.onboardProfilesCapabilityState();
    const auto profileCount = model.runtimeProfiles().size();
    const auto profiles =
        profileCount == 1 ? std::string("1 host profile") : std::to_string(profileCount) + " host profiles";
    const auto activeName = model.activeRuntimeProfileName();
    const auto active = activeName ? " Active: " + *activeName + "." : std::string();
    const auto hostSide = "Korvel has " + profiles + " ready for host-side switching." + active;
    if (state == "available") {
        return "The active device exposes onboard profile support. " + hostSide + " " +
               "Onboard slot editing remains planned.";
    }
    if (state == "expected") {
        return "This model is expected to support onboard profiles, but Korvel has not discovered a runtime feature "
               "index in this session. " +
               hostSide;
    }
    return "Onboard profile storage needs verified device support and read/write UI before launch exposure.";
}

// Lets each area's case choose status and detail together, so the two cannot come from different
// branches.
struct StatusAndDetail {
    Status status;
    std::string detail;
};

// One case per area. The trailing return is reached only for a value outside the named cases.
StatusAndDetail statusAndDetail(const DeviceModel& model, Feature feature) {
    switch (feature) {
    case Feature::deviceIdentity: return {identityStatus(model), identityDetail(model)};
    case Feature::batteryTelemetry:
        if (model.batteryPercent()) return {Status::ready, "Battery readback is verified."};
        return {statusByConnection(model), "No verified battery readback."};
    case Feature::dpiSensitivity:
        return {valueStatus(model, !model.validDPIValues().empty(), model.dpiValue().has_value()),
                model.dpiCapabilityDescription()};
    case Feature::pointerAcceleration: return {accelerationStatus(model), accelerationDetail(model)};
    case Feature::reportRate:
        return {valueStatus(model, !model.validPollingRates().empty(), model.pollingRateHz().has_value()),
                model.pollingCapabilityDescription()};
    case Feature::scrollTuning: {
        // Scroll tuning is never partial through its own test. When connected but not ready it is
        // partial through statusByConnection, and when disconnected it is unavailable, even with
        // modes listed.
        const bool ready = !model.availableWheelModes().empty() && model.wheelMode();
        return {ready ? Status::ready : statusByConnection(model), model.wheelCapabilityDescription()};
    }
    case Feature::wheelModes: {
        // Unlike scroll tuning, listed modes without a read-back give partial even while
        // disconnected.
        const auto status = model.availableWheelModes().empty() ? statusByConnection(model)
                            : model.wheelMode()                 ? Status::ready
                                                                : Status::partial;
        return {status, model.wheelCapabilityDescription()};
    }
    case Feature::buttonRemapping: {
        // Same order as the control plan's button rule: supported is ready, controls read but
        // unsupported is partial, otherwise the connection decides.
        const auto status = supportsButtonRemapping(model)    ? Status::ready
                            : !model.buttonControls().empty() ? Status::partial
                                                              : statusByConnection(model);
        return {status, remappingDetail(model)};
    }
    case Feature::gestureActions: {
        const auto status = supportsButtonDiversion(model)    ? Status::ready
                            : !model.buttonControls().empty() ? Status::partial
                                                              : statusByConnection(model);
        return {status, gestureDetail(model)};
    }
    case Feature::actionsRing:
        // The overlay is never ready here: diversion support gives at most partial.
        return {supportsButtonDiversion(model) ? Status::partial : statusByConnection(model), overlayDetail(model)};
    case Feature::hapticFeedback:
        if (model.supportsHapticFeedback()) {
            return {Status::partial, "The active device advertises a haptic-related capability; Korvel still needs "
                                     "safe read/write support."};
        }
        return {Status::planned,
                "Haptic feedback requires device-specific capability discovery and safe read/write support."};
    case Feature::lightingEffects:
        if (model.supportsLightingEffects()) {
            return {Status::partial,
                    "The active device advertises lighting controls; Korvel still needs safe read/write support."};
        }
        return {Status::planned,
                "Lighting effects require a Logitech device with verified lighting capability support."};
    case Feature::appProfiles:
        return {Status::ready, "Korvel supports app-bound profiles with foreground-app switching."};
    case Feature::smartActions:
        return {Status::partial, "Mixed system, keyboard shortcut, URL, and bounded-delay sequences are supported; "
                                 "full macro automation is still planned."};
    case Feature::easySwitch: return {easySwitchStatus(model), easySwitchDetail(model)};
    case Feature::receiverPairing:
        if (model.hasReceiverTransport()) {
            return {Status::ready, "Receiver slot inspection, target switching, pairing mode open/close, unpair, and "
                                   "destructive confirmation are available."};
        }
        return {Status::planned, "Receiver pairing needs a detected Logitech receiver."};
    case Feature::onboardMemory:
        // Any state at all, including one that is neither "available" nor "expected", makes
        // onboard memory partial. Only a missing state gives planned.
        return {model.onboardProfilesCapabilityState() ? Status::partial : Status::planned, onboardDetail(model)};
    case Feature::firmwareUpdates:
        return {Status::planned,
                "Firmware updates need a signed update source, compatibility matrix, and recovery design."};
    case Feature::crossComputerFlow:
        return {Status::planned, "Cross-computer control requires a separate network, privacy, and pairing design."};
    }
    return {Status::planned, ""};
}

// Shared lookup behind the FromRawValue functions. It is a linear, case-sensitive scan that needs
// a rawValue overload for the enumeration.
template <typename Enumeration, std::size_t count>
std::optional<Enumeration> fromRawValue(const std::array<Enumeration, count>& allCases, std::string_view raw) {
    for (const auto value : allCases) {
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

nlohmann::json operationsJSON(const std::vector<DeviceCapabilityOperation>& operations) {
    auto list = nlohmann::json::array();
    for (const auto operation : operations) list.push_back(std::string(rawValue(operation)));
    return list;
}

// Adapter passed to the list readers. It fails on text that is not an operation raw value.
DeviceCapabilityOperation operationAt(const nlohmann::json& value, const std::string& path) {
    return JSONValueReading::enumerationAt<DeviceCapabilityOperation>(
        value, path, deviceCapabilityOperationFromRawValue, "DeviceCapabilityOperation");
}

KorvelFeatureParity featureAt(const nlohmann::json& value, const std::string& path) {
    return JSONValueReading::enumerationAt<KorvelFeatureParity>(value, path, korvelFeatureParityFromRawValue,
                                                                "KorvelFeatureParity");
}

} // namespace

// The raw text is the case name, and the empty string comes back only for a value outside the
// three cases.
std::string_view rawValue(KorvelOfficialFeatureSource source) {
    switch (source) {
    case KorvelOfficialFeatureSource::logiOptionsPlus: return "logiOptionsPlus";
    case KorvelOfficialFeatureSource::logitechGHub: return "logitechGHub";
    case KorvelOfficialFeatureSource::logiBolt: return "logiBolt";
    }
    return "";
}

std::optional<KorvelOfficialFeatureSource> korvelOfficialFeatureSourceFromRawValue(std::string_view raw) {
    return fromRawValue(korvelOfficialFeatureSourceAllCases, raw);
}

std::string_view displayName(KorvelOfficialFeatureSource source) {
    switch (source) {
    case KorvelOfficialFeatureSource::logiOptionsPlus: return "Logi Options+";
    case KorvelOfficialFeatureSource::logitechGHub: return "Logitech G HUB";
    case KorvelOfficialFeatureSource::logiBolt: return "Logi Bolt";
    }
    return "";
}

std::string_view rawValue(KorvelFeatureParityStatus status) {
    switch (status) {
    case KorvelFeatureParityStatus::ready: return "ready";
    case KorvelFeatureParityStatus::partial: return "partial";
    case KorvelFeatureParityStatus::unavailable: return "unavailable";
    case KorvelFeatureParityStatus::planned: return "planned";
    }
    return "";
}

std::optional<KorvelFeatureParityStatus> korvelFeatureParityStatusFromRawValue(std::string_view raw) {
    return fromRawValue(korvelFeatureParityStatusAllCases, raw);
}

std::string_view rawValue(KorvelFeatureParity feature) {
    switch (feature) {
    case Feature::deviceIdentity: return "deviceIdentity";
    case Feature::batteryTelemetry: return "batteryTelemetry";
    case Feature::dpiSensitivity: return "dpiSensitivity";
    case Feature::pointerAcceleration: return "pointerAcceleration";
    case Feature::reportRate: return "reportRate";
    case Feature::scrollTuning: return "scrollTuning";
    case Feature::wheelModes: return "wheelModes";
    case Feature::buttonRemapping: return "buttonRemapping";
    case Feature::gestureActions: return "gestureActions";
    case Feature::actionsRing: return "actionsRing";
    case Feature::hapticFeedback: return "hapticFeedback";
    case Feature::lightingEffects: return "lightingEffects";
    case Feature::appProfiles: return "appProfiles";
    case Feature::smartActions: return "smartActions";
    case Feature::easySwitch: return "easySwitch";
    case Feature::receiverPairing: return "receiverPairing";
    case Feature::onboardMemory: return "onboardMemory";
    case Feature::firmwareUpdates: return "firmwareUpdates";
    case Feature::crossComputerFlow: return "crossComputerFlow";
    }
    return "";
}

std::optional<KorvelFeatureParity> korvelFeatureParityFromRawValue(std::string_view raw) {
    return fromRawValue(korvelFeatureParityAllCases, raw);
}

std::string_view title(KorvelFeatureParity feature) {
    switch (feature) {
    case Feature::deviceIdentity: return "Device identity";
    case Feature::batteryTelemetry: return "Battery";
    case Feature::dpiSensitivity: return "DPI sensitivity";
    case Feature::pointerAcceleration: return "Pointer acceleration";
    case Feature::reportRate: return "Report rate";
    case Feature::scrollTuning: return "Scroll tuning";
    case Feature::wheelModes: return "Wheel modes";
    case Feature::buttonRemapping: return "Button remapping";
    case Feature::gestureActions: return "Gesture actions";
    case Feature::actionsRing: return "Action overlay";
    case Feature::hapticFeedback: return "Haptics";
    case Feature::lightingEffects: return "Lighting effects";
    case Feature::appProfiles: return "App profiles";
    case Feature::smartActions: return "Automation actions";
    case Feature::easySwitch: return "Device switching";
    case Feature::receiverPairing: return "Receiver pairing";
    case Feature::onboardMemory: return "Onboard memory";
    case Feature::firmwareUpdates: return "Firmware updates";
    case Feature::crossComputerFlow: return "Cross-computer control";
    }
    return "";
}

// The lists are function-local statics built once, so the returned reference stays valid for the
// rest of the program. The default branch covers every area not named.
const std::vector<KorvelOfficialFeatureSource>& officialSources(KorvelFeatureParity feature) {
    using Source = KorvelOfficialFeatureSource;
    static const std::vector<Source> optionsPlus = {Source::logiOptionsPlus};
    static const std::vector<Source> gHub = {Source::logitechGHub};
    static const std::vector<Source> bolt = {Source::logiBolt};
    static const std::vector<Source> optionsPlusAndGHub = {Source::logiOptionsPlus, Source::logitechGHub};
    switch (feature) {
    case Feature::deviceIdentity:
    case Feature::batteryTelemetry:
    case Feature::firmwareUpdates: return optionsPlusAndGHub;
    case Feature::dpiSensitivity:
    case Feature::reportRate:
    case Feature::lightingEffects:
    case Feature::onboardMemory: return gHub;
    case Feature::receiverPairing: return bolt;
    default: return optionsPlus;
    }
}

// Joins display names with " + ", so an area backed by two sources shows both names joined that
// way.
std::string officialSourcesText(KorvelFeatureParity feature) {
    std::string text;
    for (const auto source : officialSources(feature)) {
        if (!text.empty()) text += " + ";
        text += displayName(source);
    }
    return text;
}

// Areas missing from the map, such as pointer acceleration, haptics, lighting and the host-side
// areas, get the shared empty vector. Scroll tuning and wheel modes share four IDs. Remapping,
// gestures and the overlay share one ID.
const std::vector<uint16_t>& parityFeatureIDTable(KorvelFeatureParity feature) {
    using C = HIDPPConstants;
    static const std::map<Feature, std::vector<uint16_t>> table = {
        {Feature::deviceIdentity, {C::deviceNameFeatureID}},
        {Feature::batteryTelemetry, {C::batteryFeatureID}},
        {Feature::dpiSensitivity, {C::adjustableDPIFeatureID}},
        {Feature::reportRate, {C::reportRateFeatureID, C::extendedReportRateFeatureID}},
        {Feature::scrollTuning,
         {C::smartShiftFeatureID, C::hiResScrollingFeatureID, C::hiResWheelFeatureID, C::lowResWheelFeatureID}},
        {Feature::wheelModes,
         {C::smartShiftFeatureID, C::hiResScrollingFeatureID, C::hiResWheelFeatureID, C::lowResWheelFeatureID}},
        {Feature::buttonRemapping, {C::reprogrammableControlsFeatureID}},
        {Feature::gestureActions, {C::reprogrammableControlsFeatureID}},
        {Feature::actionsRing, {C::reprogrammableControlsFeatureID}},
        {Feature::onboardMemory, {C::onboardProfilesFeatureID}},
    };
    static const std::vector<uint16_t> none;
    const auto found = table.find(feature);
    return found == table.end() ? none : found->second;
}

// capabilityOperations is always written, as an array of raw texts in the stored order.
nlohmann::json KorvelFeatureParityItem::toJSON() const {
    nlohmann::json json = {
        {"feature", std::string(rawValue(feature))}, {"status", std::string(rawValue(status))}, {"detail", detail}};
    JSONWriter::setOptional(json, "capabilityState", capabilityState);
    json["capabilityOperations"] = operationsJSON(capabilityOperations);
    return json;
}

KorvelFeatureParityItem KorvelFeatureParityItem::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    KorvelFeatureParityItem item;
    item.feature = JSONValueReading::requiredEnumeration<KorvelFeatureParity>(
        reader, "feature", korvelFeatureParityFromRawValue, "KorvelFeatureParity");
    item.status = JSONValueReading::requiredEnumeration<KorvelFeatureParityStatus>(
        reader, "status", korvelFeatureParityStatusFromRawValue, "KorvelFeatureParityStatus");
    item.detail = reader.requiredString("detail");
    item.capabilityState = reader.optionalString("capabilityState");
    // A missing capabilityOperations reads as an empty list, but a present one with unknown text
    // still fails.
    item.capabilityOperations = reader.optionalList<DeviceCapabilityOperation>("capabilityOperations", operationAt)
                                    .value_or(std::vector<DeviceCapabilityOperation>());
    return item;
}

// Each item lands in exactly one status bucket.
KorvelFeatureParitySummary::KorvelFeatureParitySummary(const std::vector<KorvelFeatureParityItem>& items)
    : totalCount(static_cast<int64_t>(items.size())) {
    for (const auto& item : items) {
        switch (item.status) {
        case Status::ready: ++readyCount; break;
        case Status::partial: ++partialCount; break;
        case Status::unavailable: ++unavailableCount; break;
        case Status::planned: ++plannedCount; break;
        }
        // blockingFeatures keeps every non-ready feature in input order, which is the same rule
        // officialFeatureParityGaps uses.
        if (item.status != Status::ready) blockingFeatures.push_back(item.feature);
    }
}

std::string KorvelFeatureParitySummary::readinessText() const {
    // For example, 12 ready out of 19 items gives "12/19 ready".
    return std::to_string(readyCount) + "/" + std::to_string(totalCount) + " ready";
}

nlohmann::json KorvelFeatureParitySummary::toJSON() const {
    auto blocking = nlohmann::json::array();
    for (const auto feature : blockingFeatures) blocking.push_back(std::string(rawValue(feature)));
    return {{"totalCount", totalCount},     {"readyCount", readyCount},
            {"partialCount", partialCount}, {"unavailableCount", unavailableCount},
            {"plannedCount", plannedCount}, {"blockingFeatures", blocking}};
}

KorvelFeatureParitySummary KorvelFeatureParitySummary::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    KorvelFeatureParitySummary summary;
    // Counts are read as stored, with no check that they add up to totalCount or match
    // blockingFeatures.
    summary.totalCount = reader.requiredInt64("totalCount");
    summary.readyCount = reader.requiredInt64("readyCount");
    summary.partialCount = reader.requiredInt64("partialCount");
    summary.unavailableCount = reader.requiredInt64("unavailableCount");
    summary.plannedCount = reader.requiredInt64("plannedCount");
    summary.blockingFeatures = reader.requiredList<KorvelFeatureParity>("blockingFeatures", featureAt);
    return summary;
}

std::optional<std::string> capabilityState(const DeviceModel& model, KorvelFeatureParity feature) {
    // Haptics and lighting take their state directly from the model, with no normalization.
    if (feature == Feature::hapticFeedback) return model.hapticCapabilityState();
    if (feature == Feature::lightingEffects) return model.lightingCapabilityState();
    // For other areas the first matched capability whose normalized state is "available" wins.
    // Otherwise "expected" is returned if any match had that state. Any other states, or no
    // matches, give nullopt. The returned text is normalized, so a state written as "Available "
    // comes back as "available".
    bool expected = false;
    for (const auto* capability : capabilitiesByFeatureID(model, feature)) {
        const auto state = normalizedParityState(capability->state);
        if (state == "available") return state;
        expected = expected || state == "expected";
    }
    if (expected) return "expected";
    return std::nullopt;
}

std::vector<DeviceCapabilityOperation> capabilityOperations(const DeviceModel& model, KorvelFeatureParity feature) {
    const auto matched = matchedCapabilities(model, feature);
    std::vector<DeviceCapabilityOperation> operations;
    // The outer loop runs over all operation cases, so the result is the union across matched
    // capabilities, in case order, with no duplicates.
    for (const auto operation : deviceCapabilityOperationAllCases) {
        for (const auto* capability : matched) {
            if (contains(capability->operations, operation)) {
                operations.push_back(operation);
                break;
            }
        }
    }
    return operations;
}

bool supportsButtonRemapping(const DeviceModel& model) {
    if (model.buttonControls().empty()) return false;
    // Controls that were read without an active graph target count as supported without any
    // capability check. With a target, the remapping capability must list write.
    if (!model.activeGraphTargetID()) return true;
    return contains(capabilityOperations(model, Feature::buttonRemapping), DeviceCapabilityOperation::write);
}

bool supportsButtonDiversion(const DeviceModel& model) {
    if (model.buttonControls().empty()) return false;
    if (!model.activeGraphTargetID()) return true;
    // Diversion reads the remapping area's capabilities and accepts either events or write.
    // Whenever controls exist, remapping support therefore implies diversion support.
    const auto operations = capabilityOperations(model, Feature::buttonRemapping);
    return contains(operations, DeviceCapabilityOperation::events) ||
           contains(operations, DeviceCapabilityOperation::write);
}

std::vector<KorvelFeatureParityItem> officialFeatureParityItems(const DeviceModel& model) {
    std::vector<KorvelFeatureParityItem> items;
    // One row per area in case order, so the list always has as many rows as
    // korvelFeatureParityAllCases.
    items.reserve(korvelFeatureParityAllCases.size());
    for (const auto feature : korvelFeatureParityAllCases) {
        // Status and detail come from the model's state, while capability state and operations are
        // matched separately. ID-based areas therefore scan the capabilities twice.
        auto [status, detail] = statusAndDetail(model, feature);
        items.push_back({feature, status, std::move(detail), capabilityState(model, feature),
                         capabilityOperations(model, feature)});
    }
    return items;
}

std::vector<KorvelFeatureParityItem> officialFeatureParityGaps(const DeviceModel& model) {
    std::vector<KorvelFeatureParityItem> gaps;
    for (auto& item : officialFeatureParityItems(model)) {
        // Moving out of each row is possible because the freshly built list is a temporary that is
        // discarded after the loop.
        if (item.status != Status::ready) gaps.push_back(std::move(item));
    }
    return gaps;
}

} // namespace korvel
