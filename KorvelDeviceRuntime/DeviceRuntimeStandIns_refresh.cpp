/*
 * Discovers a device's feature index table through DiscoverFeaturesUseCase and returns it with
 * whether the feature set is complete, or nothing when no feature was found.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "features/DiscoverFeaturesUseCase.h"

#include <chrono>

namespace korvel {

// Until the probe lands: the feature discovery alone, without its log lines and diagnostics.
asio::awaitable<std::pair<std::optional<std::map<uint16_t, uint8_t>>, bool>>
DeviceRuntime::probeDevice(std::shared_ptr<HIDDeviceHandle> handle, uint16_t, uint8_t deviceIndex,
                           std::optional<DeviceDescriptor> descriptor, bool exhaustive) {
    // An exhaustive probe gets two seconds, a quick probe one second.
    const Duration timeout = exhaustive ? Duration(std::chrono::seconds(2)) : Duration(std::chrono::seconds(1));
    std::optional<std::set<uint16_t>> knownFeatures;
    // A quick probe with a descriptor searches only the descriptor's known features; an exhaustive
    // probe searches them all.
    if (!exhaustive && descriptor) knownFeatures = descriptor->knownFeatures;
    DiscoverFeaturesUseCase useCase;
    auto discovery = useCase.execute(*handle, deviceIndex, std::move(knownFeatures), timeout);
    auto result = co_await std::move(discovery);
    std::pair<std::optional<std::map<uint16_t, uint8_t>>, bool> probed{std::nullopt, false};
    // An empty table is returned as no features and an incomplete set.
    if (result.featureIndexCache.empty()) co_return probed;
    probed.first = std::move(result.featureIndexCache);
    probed.second = result.diagnostics.isFeatureSetComplete();
    co_return probed;
}

} // namespace korvel
