/*
 * Formats single probes and whole discovery runs as log text, and picks which probes deserve a
 * line of their own.
 */
#include "features/FeatureDiscoveryDiagnostics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

namespace korvel {

std::string FeatureDiscoveryProbeDiagnostic::summary() const {
    // The optional fields are appended only when present, always in this order.
    std::string text = fmt::format("feature 0x{:04X}: {}", featureID, rawValue(outcome));
    if (responseDeviceIndex) text += fmt::format(", responseIndex={}", *responseDeviceIndex);
    if (featureIndex) text += fmt::format(", featureIndex={}", *featureIndex);
    if (errorCode) text += fmt::format(", errorCode=0x{:02X}", *errorCode);
    if (errorDescription) text += ", error=" + *errorDescription;
    return text;
}

const std::set<uint16_t>& FeatureDiscoveryDiagnostics::notableMissingFeatureIDs() {
    static const std::set<uint16_t> ids = {0x8060, 0x8061};
    return ids;
}

std::string FeatureDiscoveryDiagnostics::summary() const {
    std::string text =
        fmt::format("feature discovery: deviceIndex={}, probed={}", deviceIndex, probeDiagnostics.size());
    // Counts each outcome in declaration order, zeros included, so every summary carries the same
    // fields, e.g. ", found=3, notFound=0, hidppError=1, …".
    for (auto outcome : allFeatureDiscoveryProbeOutcomes) {
        const auto count = std::count_if(probeDiagnostics.begin(), probeDiagnostics.end(),
                                         [outcome](const auto& probe) { return probe.outcome == outcome; });
        text += fmt::format(", {}={}", rawValue(outcome), count);
    }
    return text + ", featureSet=" + featureSetState;
}

// Stops once `limit` lines are collected, so a limit of 0 gives none. A probe is notable when its
// outcome is anything but notFound, or when it is a notFound for an id in the notable-missing set.
// Lines keep probe order.
std::vector<std::string> FeatureDiscoveryDiagnostics::notableProbeSummaries(int limit) const {
    assert(limit >= 0);
    std::vector<std::string> lines;
    for (const auto& probe : probeDiagnostics) {
        if (static_cast<int>(lines.size()) >= limit) break;
        const bool notable = probe.outcome != FeatureDiscoveryProbeOutcome::notFound ||
                             notableMissingFeatureIDs().contains(probe.featureID);
        if (notable) lines.push_back(probe.summary());
    }
    return lines;
}

// Only a full enumeration writes a state starting with "enumerated-". Skipped, partial, cancelled
// and missed states all count as incomplete.
bool FeatureDiscoveryDiagnostics::isFeatureSetComplete() const { return featureSetState.starts_with("enumerated-"); }

} // namespace korvel
