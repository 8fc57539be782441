#pragma once

#include "concurrency/Clock.h"
#include "features/FeatureDiscoveryDiagnostics.h"
#include "hid/HIDDeviceHandle.h"

#include <asio/awaitable.hpp>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace korvel {

// Builds the feature-index table of one HID++ 2.0 device. Never throws: every failure ends up in
// the diagnostics. Stops early, with what it found, once the calling task is cancelled; the
// feature-set state then says so (cancelled-before-lookup, -before-count, -after-N-of-M-features).
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct DiscoverFeaturesUseCase {
    using FeatureIndexCache = std::map<uint16_t, uint8_t>;

    // Root lookups whose replies the caller has just read (`answeredLookups`, by feature id) are
    // taken as the device's answers instead of being sent again.
    asio::awaitable<FeatureDiscoveryResult> execute(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                    std::optional<std::set<uint16_t>> knownFeatures,
                                                    std::optional<Duration> timeout,
                                                    std::map<uint16_t, HIDReport> answeredLookups = {}) const;

    asio::awaitable<FeatureIndexCache> featureIndexCache(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                         std::optional<std::set<uint16_t>> knownFeatures,
                                                         std::optional<Duration> timeout) const;

    // The ids probed one by one: the base list (or its known part), then other known ids ascending.
    static std::vector<uint16_t> probeList(const std::optional<std::set<uint16_t>>& knownFeatures);

    asio::awaitable<std::pair<FeatureIndexCache, std::vector<FeatureDiscoveryProbeDiagnostic>>>
    probeFeatures(HIDDeviceHandle& handle, uint8_t deviceIndex, std::optional<std::set<uint16_t>> knownFeatures,
                  std::optional<Duration> timeout, std::map<uint16_t, HIDReport> answeredLookups = {}) const;

    // Reads the device's feature table; an entry of `probed` answers for its index unasked.
    asio::awaitable<std::pair<FeatureIndexCache, std::string>> enumerateFeatureSet(HIDDeviceHandle& handle,
                                                                                   uint8_t deviceIndex,
                                                                                   std::optional<Duration> timeout,
                                                                                   FeatureIndexCache probed = {}) const;
};

} // namespace korvel
