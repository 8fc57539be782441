#pragma once

#include "Korvel/orchestrator/DeviceModelOfficialFeatureParity.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class DeviceModel;

// What the application can do with a feature area right now. Raw text: the case name.
enum class KorvelFeatureControlAvailability {
    configurable,
    inspectable,
    blocked,
    planned,
};

inline constexpr std::array<KorvelFeatureControlAvailability, 4> korvelFeatureControlAvailabilityAllCases = {
    KorvelFeatureControlAvailability::configurable, KorvelFeatureControlAvailability::inspectable,
    KorvelFeatureControlAvailability::blocked, KorvelFeatureControlAvailability::planned};

std::string_view rawValue(KorvelFeatureControlAvailability availability);
std::optional<KorvelFeatureControlAvailability> korvelFeatureControlAvailabilityFromRawValue(std::string_view raw);

// A parity item with what the controls may do with the area. JSON as the parity item's, except
// that `capabilityOperations` is required when read. Decoding throws JSONDecodingError.
struct KorvelFeatureControlItem {
    KorvelFeatureParity feature = KorvelFeatureParity::deviceIdentity;
    KorvelFeatureParityStatus status = KorvelFeatureParityStatus::planned;
    KorvelFeatureControlAvailability availability = KorvelFeatureControlAvailability::planned;
    std::string detail;
    std::optional<std::string> capabilityState;
    std::vector<DeviceCapabilityOperation> capabilityOperations;

    std::string_view id() const { return rawValue(feature); }

    nlohmann::json toJSON() const;
    static KorvelFeatureControlItem fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const KorvelFeatureControlItem&) const = default;
};

// One control item per parity item, in case order. Main thread only.
std::vector<KorvelFeatureControlItem> officialFeatureControlPlan(const DeviceModel& model);
// The control item of one area.
KorvelFeatureControlItem officialFeatureControlItem(const DeviceModel& model, KorvelFeatureParity feature);

// A profile may be applied: a connected graph target whose DPI and report-rate capabilities are
// both resolved.
bool hasLoadedWriteCapabilities(const DeviceModel& model);

} // namespace korvel
