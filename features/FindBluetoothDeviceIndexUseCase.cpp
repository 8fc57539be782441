/*
 * Tries each candidate device index in policy order with one root lookup of the feature-set id,
 * and returns the first index that answers.
 */
#include "features/FindBluetoothDeviceIndexUseCase.h"

#include "concurrency/Cancellation.h"
#include "features/BluetoothDiscoveryPolicy.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/FeatureIndexHelper.h"

namespace korvel {

namespace {

constexpr uint16_t bluetoothFeatureSetID = 0x0001;

// Whether the candidate index answered at all; an error report from it counts.
asio::awaitable<bool> answersAt(HIDDeviceHandle& handle, uint8_t deviceIndex) {
    // Any parseable reply that echoes the index counts, even an error report. A timeout or send
    // failure just means this candidate did not answer.
    auto request = FeatureIndexHelper::makeGetFeatureRequest(deviceIndex, bluetoothFeatureSetID);
    HIDReport reply;
    try {
        reply = co_await handle.sendReport(std::move(request), BluetoothDiscoveryPolicy::probeTimeout);
    } catch (...) {
        co_return false;
    }
    // A reply echoing another index is not taken as an answer from this one.
    const auto response = FAPResponse::parse(reply);
    co_return response && response->deviceIndex == deviceIndex;
}

} // namespace

asio::awaitable<std::optional<uint8_t>> FindBluetoothDeviceIndexUseCase::execute(HIDDeviceHandle& handle) const {
    // Cancellation is checked before each candidate, so at most the request already in flight is
    // sent.
    for (const auto candidate : BluetoothDiscoveryPolicy::candidateDeviceIndexes) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return std::nullopt;
        const bool answered = co_await answersAt(handle, candidate);
        if (answered) co_return candidate;
    }
    co_return std::nullopt;
}

} // namespace korvel
