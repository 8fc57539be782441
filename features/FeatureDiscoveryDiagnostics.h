#pragma once

#include "features/FeatureDiscoveryProbeOutcome.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel {

// The record of one probe.
struct FeatureDiscoveryProbeDiagnostic {
    uint16_t featureID = 0;
    FeatureDiscoveryProbeOutcome outcome = FeatureDiscoveryProbeOutcome::notFound;
    std::optional<uint8_t> responseDeviceIndex;
    std::optional<uint8_t> featureIndex;
    std::optional<uint8_t> errorCode;
    std::optional<std::string> errorDescription;

    // "feature 0x8061: hidppError, responseIndex=1, errorCode=0x02"
    std::string summary() const;
    bool operator==(const FeatureDiscoveryProbeDiagnostic&) const = default;
};

struct FeatureDiscoveryDiagnostics {
    uint8_t deviceIndex = 0;
    std::vector<FeatureDiscoveryProbeDiagnostic> probeDiagnostics;
    std::string featureSetState;

    // A missing polling-rate feature is worth a line of its own.
    static const std::set<uint16_t>& notableMissingFeatureIDs();

    std::string summary() const;
    // `limit` must not be negative.
    std::vector<std::string> notableProbeSummaries(int limit) const;
    bool isFeatureSetComplete() const;

    bool operator==(const FeatureDiscoveryDiagnostics&) const = default;
};

struct FeatureDiscoveryResult {
    std::map<uint16_t, uint8_t> featureIndexCache;
    FeatureDiscoveryDiagnostics diagnostics;

    bool operator==(const FeatureDiscoveryResult&) const = default;
};

} // namespace korvel
