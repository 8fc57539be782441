#pragma once

#include "hidpp/DeviceCapabilityOperation.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class DeviceModel;

// Where a feature area is offered by Logitech's own applications. Raw text: the case name.
enum class KorvelOfficialFeatureSource {
    logiOptionsPlus,
    logitechGHub,
    logiBolt,
};

inline constexpr std::array<KorvelOfficialFeatureSource, 3> korvelOfficialFeatureSourceAllCases = {
    KorvelOfficialFeatureSource::logiOptionsPlus, KorvelOfficialFeatureSource::logitechGHub,
    KorvelOfficialFeatureSource::logiBolt};

std::string_view rawValue(KorvelOfficialFeatureSource source);
std::optional<KorvelOfficialFeatureSource> korvelOfficialFeatureSourceFromRawValue(std::string_view raw);
std::string_view displayName(KorvelOfficialFeatureSource source);

enum class KorvelFeatureParityStatus {
    ready,
    partial,
    unavailable,
    planned,
};

inline constexpr std::array<KorvelFeatureParityStatus, 4> korvelFeatureParityStatusAllCases = {
    KorvelFeatureParityStatus::ready, KorvelFeatureParityStatus::partial, KorvelFeatureParityStatus::unavailable,
    KorvelFeatureParityStatus::planned};

std::string_view rawValue(KorvelFeatureParityStatus status);
std::optional<KorvelFeatureParityStatus> korvelFeatureParityStatusFromRawValue(std::string_view raw);

// The feature areas compared with the official applications, in report order. Raw text: the case
// name, which also identifies the area's items.
enum class KorvelFeatureParity {
    deviceIdentity,
    batteryTelemetry,
    dpiSensitivity,
    pointerAcceleration,
    reportRate,
    scrollTuning,
    wheelModes,
    buttonRemapping,
    gestureActions,
    actionsRing,
    hapticFeedback,
    lightingEffects,
    appProfiles,
    smartActions,
    easySwitch,
    receiverPairing,
    onboardMemory,
    firmwareUpdates,
    crossComputerFlow,
};

inline constexpr std::array<KorvelFeatureParity, 19> korvelFeatureParityAllCases = {
    KorvelFeatureParity::deviceIdentity,   KorvelFeatureParity::batteryTelemetry,
    KorvelFeatureParity::dpiSensitivity,   KorvelFeatureParity::pointerAcceleration,
    KorvelFeatureParity::reportRate,       KorvelFeatureParity::scrollTuning,
    KorvelFeatureParity::wheelModes,       KorvelFeatureParity::buttonRemapping,
    KorvelFeatureParity::gestureActions,   KorvelFeatureParity::actionsRing,
    KorvelFeatureParity::hapticFeedback,   KorvelFeatureParity::lightingEffects,
    KorvelFeatureParity::appProfiles,      KorvelFeatureParity::smartActions,
    KorvelFeatureParity::easySwitch,       KorvelFeatureParity::receiverPairing,
    KorvelFeatureParity::onboardMemory,    KorvelFeatureParity::firmwareUpdates,
    KorvelFeatureParity::crossComputerFlow};

std::string_view rawValue(KorvelFeatureParity feature);
std::optional<KorvelFeatureParity> korvelFeatureParityFromRawValue(std::string_view raw);
std::string_view title(KorvelFeatureParity feature);
const std::vector<KorvelOfficialFeatureSource>& officialSources(KorvelFeatureParity feature);
// The display names of the official sources, in order, joined with " + ".
std::string officialSourcesText(KorvelFeatureParity feature);
// The HID++ feature ids whose capabilities stand for the area; empty for areas matched by name or
// not backed by a device feature. Built once on first use.
const std::vector<uint16_t>& parityFeatureIDTable(KorvelFeatureParity feature);

// One area as the active mouse supports it. JSON: keys are the field names, enumerations their raw
// texts, `capabilityState` left out when absent; a missing or null `capabilityOperations` reads as
// none. Decoding throws JSONDecodingError.
struct KorvelFeatureParityItem {
    KorvelFeatureParity feature = KorvelFeatureParity::deviceIdentity;
    KorvelFeatureParityStatus status = KorvelFeatureParityStatus::planned;
    std::string detail;
    std::optional<std::string> capabilityState;
    std::vector<DeviceCapabilityOperation> capabilityOperations;

    std::string_view id() const { return rawValue(feature); }

    nlohmann::json toJSON() const;
    static KorvelFeatureParityItem fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const KorvelFeatureParityItem&) const = default;
};

// Counts of a list of parity items by status. JSON: the six fields, all required when read.
struct KorvelFeatureParitySummary {
    int64_t totalCount = 0;
    int64_t readyCount = 0;
    int64_t partialCount = 0;
    int64_t unavailableCount = 0;
    int64_t plannedCount = 0;
    // Every item that is not ready, in item order.
    std::vector<KorvelFeatureParity> blockingFeatures;

    KorvelFeatureParitySummary() = default;
    explicit KorvelFeatureParitySummary(const std::vector<KorvelFeatureParityItem>& items);

    // "3/19 ready".
    std::string readinessText() const;

    nlohmann::json toJSON() const;
    static KorvelFeatureParitySummary fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const KorvelFeatureParitySummary&) const = default;
};

// Derivations over the model's current fields; nothing is stored or sent. Main thread only.

// The trimmed, lower-cased capability state of the area: "available" or "expected", else none.
std::optional<std::string> capabilityState(const DeviceModel& model, KorvelFeatureParity feature);
// Every operation that a capability of the area lists, each once, in the operations' case order.
std::vector<DeviceCapabilityOperation> capabilityOperations(const DeviceModel& model, KorvelFeatureParity feature);

// Button controls were read and, on a graph target, its controls capability can be written (for
// diversion: written or reported as events). Without a graph target the controls are trusted.
bool supportsButtonRemapping(const DeviceModel& model);
bool supportsButtonDiversion(const DeviceModel& model);

// One item per area, in case order.
std::vector<KorvelFeatureParityItem> officialFeatureParityItems(const DeviceModel& model);
// The items that are not ready, in case order.
std::vector<KorvelFeatureParityItem> officialFeatureParityGaps(const DeviceModel& model);

} // namespace korvel
