/*
 * Turns the parity rows of a DeviceModel into control rows that say whether each feature area can
 * be configured, only inspected, must be blocked, or is merely planned. officialFeatureControlPlan
 * walks officialFeatureParityItems in order. For each row it keeps the feature, status, capability
 * state and operations, and replaces the availability through `availability` and the detail
 * through `controlDetail`. Both of those read the model again, so a plan reflects the model at the
 * moment of the call. The raw-value helpers and KorvelFeatureControlItem's JSON pair turn rows
 * into text and back. hasLoadedWriteCapabilities is a separate gate that looks only at connection
 * and load states.
 */
#include "Korvel/orchestrator/DeviceModelOfficialFeatureControlPlan.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/JSONValueReading.h"
#include "KorvelServices/JSONReader.h"
#include "KorvelServices/JSONWriter.h"

namespace korvel {
namespace {

using Availability = KorvelFeatureControlAvailability;
using Feature = KorvelFeatureParity;

// Fallback for an area with no evidence either way. A connected device that still lacks the
// feature is blocked, while with nothing connected the area stays planned.
Availability availabilityByConnection(const DeviceModel& model) {
    return model.isConnected() ? Availability::blocked : Availability::planned;
}

// The DPI and report-rate rows: only a reported list with a read-back can be written safely.
Availability valueAvailability(const DeviceModel& model, bool hasList, bool hasReadback) {
    // Four cases. With a list and a read-back the row is configurable, for example when DPI steps
    // are reported and the current DPI was read. With a list but no read-back it is blocked,
    // because a write could not be verified. A read-back without a list is also blocked. With
    // neither, the connection decides.
    if (hasList) return hasReadback ? Availability::configurable : Availability::blocked;
    return hasReadback ? Availability::blocked : availabilityByConnection(model);
}

// With no reported wheel modes, the connection decides. With modes, the row is configurable only
// when the current wheel mode was read back. Scroll tuning reaches this through the shared case
// below.
Availability wheelAvailability(const DeviceModel& model) {
    if (model.availableWheelModes().empty()) return availabilityByConnection(model);
    return model.wheelMode() ? Availability::configurable : Availability::blocked;
}

// `supported` comes from the caller: supportsButtonRemapping for remapping,
// supportsButtonDiversion for gestures. Controls that were read but are unsupported block the row,
// and having no controls at all falls back to the connection.
Availability buttonAvailability(const DeviceModel& model, bool supported) {
    if (supported) return Availability::configurable;
    if (!model.buttonControls().empty()) return Availability::blocked;
    return availabilityByConnection(model);
}

// The action overlay is never configurable. With gesture mappings it is inspectable when buttons
// can be diverted, otherwise blocked. With no mappings it is planned, unless controls were read
// but diversion is not supported, which blocks it.
Availability overlayAvailability(const DeviceModel& model) {
    const bool diversion = supportsButtonDiversion(model);
    if (!model.gestureMappings().empty()) return diversion ? Availability::inspectable : Availability::blocked;
    return diversion || model.buttonControls().empty() ? Availability::planned : Availability::blocked;
}

// One case per area, so adding an area to the enumeration needs a case here as well as in the
// parity file. Status is read from the item, while every other input is read from the model.
Availability availability(const DeviceModel& model, const KorvelFeatureParityItem& item) {
    switch (item.feature) {
    case Feature::deviceIdentity:
        // Identity is inspectable only when the parity status is ready, which needs a connection,
        // a resolved target and a known name. Any other status blocks it.
        return item.status == KorvelFeatureParityStatus::ready ? Availability::inspectable : Availability::blocked;
    case Feature::batteryTelemetry:
        // A battery percentage, when present, makes the row inspectable only: there is nothing to
        // write.
        return model.batteryPercent() ? Availability::inspectable : availabilityByConnection(model);
    case Feature::dpiSensitivity:
        return valueAvailability(model, !model.validDPIValues().empty(), model.dpiValue().has_value());
    case Feature::pointerAcceleration:
        return model.supportsPointerAcceleration() ? Availability::configurable : availabilityByConnection(model);
    case Feature::reportRate:
        return valueAvailability(model, !model.validPollingRates().empty(), model.pollingRateHz().has_value());
    case Feature::scrollTuning:
    case Feature::wheelModes: return wheelAvailability(model);
    case Feature::buttonRemapping: return buttonAvailability(model, supportsButtonRemapping(model));
    case Feature::gestureActions: return buttonAvailability(model, supportsButtonDiversion(model));
    case Feature::actionsRing: return overlayAvailability(model);
    case Feature::hapticFeedback:
        return model.supportsHapticFeedback() ? Availability::inspectable : Availability::planned;
    case Feature::lightingEffects:
        return model.supportsLightingEffects() ? Availability::inspectable : Availability::planned;
    case Feature::appProfiles:
    // App profiles and automation actions run on the host, so they are configurable whatever
    // device is attached.
    case Feature::smartActions: return Availability::configurable;
    case Feature::easySwitch:
        // More than one switchable target makes the row configurable. Otherwise fewer than two
        // visible targets means planned, and two or more means inspectable. For example, a
        // switchable count of 1 with 3 visible slots gives inspectable.
        if (model.switchableDeviceTargetCount() > 1) return Availability::configurable;
        return model.visibleDeviceTargetCount() < 2 ? Availability::planned : Availability::inspectable;
    case Feature::receiverPairing:
        return model.hasReceiverTransport() ? Availability::configurable : Availability::planned;
    case Feature::onboardMemory:
        // Only the exact text "available" makes onboard memory inspectable. "expected", any other
        // state, or no state leaves it planned.
        return model.onboardProfilesCapabilityState() == "available" ? Availability::inspectable
                                                                     : Availability::planned;
    case Feature::firmwareUpdates:
    case Feature::crossComputerFlow: return Availability::planned;
    }
    // Reached only for an enumeration value outside the named cases.
    return Availability::planned;
}

// A row whose values are known but not read back says so instead of the capability text.
std::string controlDetail(const DeviceModel& model, const KorvelFeatureParityItem& item) {
    // Replaces the parity detail only in the "list known, no read-back" case, so that the text
    // matches the blocked availability chosen above. Every other case keeps item.detail. Scroll
    // tuning and wheel modes test the same condition and differ only in wording.
    switch (item.feature) {
    case Feature::dpiSensitivity:
        if (!model.validDPIValues().empty() && !model.dpiValue()) {
            return "Supported DPI values are known, but current readback unavailable.";
        }
        break;
    case Feature::reportRate:
        if (!model.validPollingRates().empty() && !model.pollingRateHz()) {
            return "Supported polling rates are known, but current readback unavailable.";
        }
        break;
    case Feature::scrollTuning:
        if (!model.availableWheelModes().empty() && !model.wheelMode()) {
            return "Supported scroll controls are known, but current wheel readback unavailable.";
        }
        break;
    case Feature::wheelModes:
        if (!model.availableWheelModes().empty() && !model.wheelMode()) {
            return "Supported wheel modes are known, but current readback unavailable.";
        }
        break;
    default: break;
    }
    return item.detail;
}

} // namespace

// The raw text is the case name. It is used by the JSON writer and by the lookup below. The empty
// string comes back only for a value outside the four cases.
std::string_view rawValue(KorvelFeatureControlAvailability availability) {
    switch (availability) {
    case Availability::configurable: return "configurable";
    case Availability::inspectable: return "inspectable";
    case Availability::blocked: return "blocked";
    case Availability::planned: return "planned";
    }
    return "";
}

// Linear scan over the four cases using an exact, case-sensitive match. Any unknown text,
// including the empty string, gives nullopt.
std::optional<KorvelFeatureControlAvailability> korvelFeatureControlAvailabilityFromRawValue(std::string_view raw) {
    for (const auto availability : korvelFeatureControlAvailabilityAllCases) {
        if (rawValue(availability) == raw) return availability;
    }
    return std::nullopt;
}

// The four enumerations are written as raw text. capabilityOperations is always written as an
// array, possibly empty, in the item's stored order.
nlohmann::json KorvelFeatureControlItem::toJSON() const {
    nlohmann::json json = {{"feature", std::string(rawValue(feature))},
                           {"status", std::string(rawValue(status))},
                           {"availability", std::string(rawValue(availability))},
                           {"detail", detail}};
    JSONWriter::setOptional(json, "capabilityState", capabilityState);
    auto operations = nlohmann::json::array();
    for (const auto operation : capabilityOperations) operations.push_back(std::string(rawValue(operation)));
    json["capabilityOperations"] = operations;
    return json;
}

// Unlike the parity item's reader, this one requires capabilityOperations to be present. Each
// element must be a known operation raw value, and a missing field or unknown text fails the whole
// item.
KorvelFeatureControlItem KorvelFeatureControlItem::fromJSON(const nlohmann::json& json, const std::string& path) {
    using JSONValueReading::enumerationAt;
    using JSONValueReading::requiredEnumeration;
    const JSONReader reader(json, path);
    KorvelFeatureControlItem item;
    item.feature = requiredEnumeration<KorvelFeatureParity>(reader, "feature", korvelFeatureParityFromRawValue,
                                                            "KorvelFeatureParity");
    item.status = requiredEnumeration<KorvelFeatureParityStatus>(
        reader, "status", korvelFeatureParityStatusFromRawValue, "KorvelFeatureParityStatus");
    item.availability = requiredEnumeration<KorvelFeatureControlAvailability>(
        reader, "availability", korvelFeatureControlAvailabilityFromRawValue, "KorvelFeatureControlAvailability");
    item.detail = reader.requiredString("detail");
    item.capabilityState = reader.optionalString("capabilityState");
    item.capabilityOperations = reader.requiredList<DeviceCapabilityOperation>(
        "capabilityOperations", [](const nlohmann::json& value, const std::string& at) {
            return enumerationAt<DeviceCapabilityOperation>(value, at, deviceCapabilityOperationFromRawValue,
                                                            "DeviceCapabilityOperation");
        });
    return item;
}

// Builds a fresh plan on every call, one row per parity item in the same order. Capability state
// and operations are copied through unchanged.
std::vector<KorvelFeatureControlItem> officialFeatureControlPlan(const DeviceModel& model) {
    std::vector<KorvelFeatureControlItem> plan;
    for (const auto& item : officialFeatureParityItems(model)) {
        plan.push_back({item.feature, item.status, availability(model, item), controlDetail(model, item),
                        item.capabilityState, item.capabilityOperations});
    }
    return plan;
}

// Rebuilds the whole plan to pick out one row, so asking for each area in turn repeats the full
// work once per area. The empty-brace fallback returns a default item: deviceIdentity, status
// planned, availability planned.
KorvelFeatureControlItem officialFeatureControlItem(const DeviceModel& model, KorvelFeatureParity feature) {
    auto plan = officialFeatureControlPlan(model);
    for (auto& item : plan) {
        // Moving out is possible because the local plan is discarded on return.
        if (item.feature == feature) return std::move(item);
    }
    // The plan holds every area.
    return {};
}

// All four conditions must hold: connected, an active graph target ID, and both DPI and polling
// capabilities in the loaded state. Any other load state of either one makes this false.
bool hasLoadedWriteCapabilities(const DeviceModel& model) {
    return model.isConnected() && model.activeGraphTargetID() &&
           model.dpiCapabilityLoadState() == DeviceCapabilityLoadState::loaded &&
           model.pollingCapabilityLoadState() == DeviceCapabilityLoadState::loaded;
}

} // namespace korvel
