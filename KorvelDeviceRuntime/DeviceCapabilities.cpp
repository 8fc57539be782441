/*
 * Builds the capability lists for device-graph nodes from two sources: the features the device
 * table expects for a product, and the feature map a probe reported. Every entry comes from the
 * info helper, which fills the id text, name and operations from the feature registry.
 * capabilityInfos joins the expected and reported ids into one list. mergeCapabilityInfos folds a
 * fresh list into a stored one, keyed by id text. Receivers get a fixed list with the root feature
 * only.
 */
#include "KorvelDeviceRuntime/DeviceCapabilities.h"

#include "KorvelServices/TelemetryFeatureIndex.h"
#include "hidpp/DeviceDatabase.h"
#include "hidpp/HIDPPFeatureRegistry.h"

#include <algorithm>
#include <set>

namespace korvel {

namespace {

// Only a reported feature has an index; callers pass none for expected or unavailable entries.
DeviceCapabilityInfo info(uint16_t featureID, std::string state, std::optional<int64_t> featureIndex) {
    return DeviceCapabilityInfo{TelemetryFeatureIndex::featureIDText(featureID), HIDPPFeatureRegistry::name(featureID),
                                std::move(state), featureIndex, HIDPPFeatureRegistry::operations(featureID)};
}

// An absent product id, or one the device table lacks, expects nothing, so the list then comes
// only from what the device reported.
std::set<uint16_t> expectedFeatures(std::optional<uint16_t> productID) {
    if (!productID) return {};
    const auto descriptor = DeviceDatabase::descriptor(*productID);
    return descriptor ? descriptor->knownFeatures : std::set<uint16_t>{};
}

} // namespace

std::vector<DeviceCapabilityInfo> DeviceCapabilities::capabilityInfos(std::optional<uint16_t> productID,
                                                                      const std::map<uint16_t, uint8_t>& features,
                                                                      bool authoritative) {
    // The ids are a union in a std::set, so they iterate in ascending numeric order. For example,
    // expected {0x2201} and reported {0x0001 at index 3} give 0x0001 "available" with index 3,
    // then 0x2201 with no index.
    auto ids = expectedFeatures(productID);
    for (const auto& [featureID, index] : features) ids.insert(featureID);
    std::vector<DeviceCapabilityInfo> infos;
    for (const uint16_t featureID : ids) {
        const auto found = features.find(featureID);
        if (found != features.end()) {
            infos.push_back(info(featureID, "available", found->second));
        } else {
            // A missing feature counts as unavailable only when the report enumerated every
            // feature; otherwise it may simply not have been probed yet.
            infos.push_back(info(featureID, authoritative ? "unavailable" : "expected", std::nullopt));
        }
    }
    return infos;
}

std::vector<DeviceCapabilityInfo> DeviceCapabilities::expectedCapabilityInfos(std::optional<uint16_t> productID) {
    std::vector<DeviceCapabilityInfo> infos;
    for (const uint16_t featureID : expectedFeatures(productID)) infos.push_back(info(featureID, "expected", {}));
    return infos;
}

std::vector<DeviceCapabilityInfo>
DeviceCapabilities::mergeCapabilityInfos(const std::vector<DeviceCapabilityInfo>& stored,
                                         const std::vector<DeviceCapabilityInfo>& fresh, bool authoritative) {
    std::map<std::string, DeviceCapabilityInfo> byFeatureID;
    for (auto entry : stored) {
        // An authoritative probe resets every stored entry first, so a feature the device no
        // longer reports ends "unavailable" with no index unless the fresh list adds it again.
        if (authoritative) {
            entry.state = "unavailable";
            entry.featureIndex.reset();
        }
        byFeatureID.insert_or_assign(entry.featureID, std::move(entry));
    }
    for (const auto& entry : fresh) {
        const auto existing = byFeatureID.find(entry.featureID);
        // Without authority, a fresh "expected" or "unavailable" entry never downgrades a stored
        // one; it only fills in ids that are not stored yet.
        if (!authoritative && existing != byFeatureID.end() && entry.state != "available") continue;
        byFeatureID.insert_or_assign(entry.featureID, entry);
    }
    // Ordered by the fixed-width id text, which is the numeric order.
    std::vector<DeviceCapabilityInfo> merged;
    for (auto& [featureID, entry] : byFeatureID) merged.push_back(std::move(entry));
    return merged;
}

std::vector<DeviceCapabilityInfo> DeviceCapabilities::receiverNodeCapabilities() {
    // No feature index is recorded for the root entry.
    return {info(0x0000, "available", std::nullopt)};
}

} // namespace korvel
