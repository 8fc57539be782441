/*
 * Lists the outcomes of a root probe and converts each to and from its text name.
 * allFeatureDiscoveryProbeOutcomes fixes the order used both by summaries and by the reverse
 * lookup.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvel {

// What one root GetFeature probe gave; the order of the cases is the order of the summary.
enum class FeatureDiscoveryProbeOutcome {
    found,
    notFound,
    hidppError,
    wrongDeviceIndex,
    invalidResponse,
    transportError
};

// Must hold every case in declaration order: a case left out would drop out of the summary counts
// and could not be parsed back from text.
inline constexpr std::array allFeatureDiscoveryProbeOutcomes = {
    FeatureDiscoveryProbeOutcome::found,           FeatureDiscoveryProbeOutcome::notFound,
    FeatureDiscoveryProbeOutcome::hidppError,      FeatureDiscoveryProbeOutcome::wrongDeviceIndex,
    FeatureDiscoveryProbeOutcome::invalidResponse, FeatureDiscoveryProbeOutcome::transportError};

constexpr std::string_view rawValue(FeatureDiscoveryProbeOutcome outcome) {
    switch (outcome) {
    case FeatureDiscoveryProbeOutcome::found: return "found";
    case FeatureDiscoveryProbeOutcome::notFound: return "notFound";
    case FeatureDiscoveryProbeOutcome::hidppError: return "hidppError";
    case FeatureDiscoveryProbeOutcome::wrongDeviceIndex: return "wrongDeviceIndex";
    case FeatureDiscoveryProbeOutcome::invalidResponse: return "invalidResponse";
    case FeatureDiscoveryProbeOutcome::transportError: return "transportError";
    }
    // Reached only for a value outside the declared cases.
    return "";
}

// A linear, exact and case-sensitive match against each name; unknown text gives none.
inline std::optional<FeatureDiscoveryProbeOutcome> featureDiscoveryProbeOutcomeFromRawValue(std::string_view raw) {
    for (auto outcome : allFeatureDiscoveryProbeOutcomes) {
        if (rawValue(outcome) == raw) return outcome;
    }
    return std::nullopt;
}

} // namespace korvel
