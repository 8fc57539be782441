#include "features/FindDeviceIndexUseCase.h"

#include "concurrency/Cancellation.h"
#include "features/ReceiverDiscoveryPolicy.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/FeatureIndexHelper.h"
#include "hidpp/HIDPP10ErrorResponse.h"

namespace korvel {

namespace {

// Every paired device has the battery feature, so asking for it wakes a real answer.
constexpr uint16_t probeBatteryFeatureID = 0x1004;

ReceiverSlotProbeResult classify(const HIDReport& reply, uint8_t slot) {
    if (FAPResponse::parse(reply, slot)) return ReceiverSlotProbeResult::live;
    const auto error = HIDPP10ErrorResponse::parse(reply, slot);
    if (!error) return ReceiverSlotProbeResult::noAnswer;
    if (error->isNoDevicePaired()) return ReceiverSlotProbeResult::empty;
    if (error->isDeviceUnreachable()) return ReceiverSlotProbeResult::unreachable;
    return ReceiverSlotProbeResult::noAnswer;
}

} // namespace

asio::awaitable<ReceiverSlotProbeResult> FindDeviceIndexUseCase::probeSlot(HIDDeviceHandle& handle,
                                                                           uint8_t slot) const {
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || !ReceiverDiscoveryPolicy::isValidSlot(slot)) co_return ReceiverSlotProbeResult::noAnswer;
    auto request = FeatureIndexHelper::makeGetFeatureRequest(slot, probeBatteryFeatureID);
    HIDReport reply;
    try {
        reply = co_await handle.sendReport(std::move(request), ReceiverDiscoveryPolicy::probeTimeout);
    } catch (...) {
        co_return ReceiverSlotProbeResult::noAnswer;
    }
    co_return classify(reply, slot);
}

asio::awaitable<std::map<uint8_t, ReceiverSlotProbeResult>>
FindDeviceIndexUseCase::probeSlots(HIDDeviceHandle& handle, std::vector<uint8_t> slots) const {
    std::map<uint8_t, ReceiverSlotProbeResult> results;
    for (const auto slot : slots) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) break;
        const auto result = co_await probeSlot(handle, slot);
        results[slot] = result;
    }
    co_return results;
}

asio::awaitable<bool> FindDeviceIndexUseCase::isSlotLive(HIDDeviceHandle& handle, uint8_t slot) const {
    const auto result = co_await probeSlot(handle, slot);
    co_return result == ReceiverSlotProbeResult::live;
}

asio::awaitable<std::optional<uint8_t>> FindDeviceIndexUseCase::execute(HIDDeviceHandle& handle) const {
    for (uint8_t slot = ReceiverDiscoveryPolicy::firstSlot; slot <= ReceiverDiscoveryPolicy::lastSlot; ++slot) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return std::nullopt;
        const bool live = co_await isSlotLive(handle, slot);
        if (live) co_return slot;
    }
    co_return std::nullopt;
}

} // namespace korvel
