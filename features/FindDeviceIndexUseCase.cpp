/*
 * Probes receiver slots with one feature lookup each and sorts the answer into live, empty,
 * unreachable or noAnswer. probeSlot is the only path that sends a request. probeSlots walks a
 * caller's list and can keep the live replies, isSlotLive reduces a single probe to a bool, and
 * execute scans the policy's slot range for the first live slot.
 */
#include "features/FindDeviceIndexUseCase.h"

#include "concurrency/Cancellation.h"
#include "features/ReceiverDiscoveryPolicy.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/FeatureIndexHelper.h"
#include "hidpp/HIDPP10ErrorResponse.h"

namespace korvel {

namespace {

// A reply that parses as a feature response for the slot is live before any error parsing is
// tried. Only the no-device-paired and unreachable errors get their own results; every other
// error, or an unparseable reply, is noAnswer.
ReceiverSlotProbeResult classify(const HIDReport& reply, uint8_t slot) {
    if (FAPResponse::parse(reply, slot)) return ReceiverSlotProbeResult::live;
    const auto error = HIDPP10ErrorResponse::parse(reply, slot);
    if (!error) return ReceiverSlotProbeResult::noAnswer;
    if (error->isNoDevicePaired()) return ReceiverSlotProbeResult::empty;
    if (error->isDeviceUnreachable()) return ReceiverSlotProbeResult::unreachable;
    return ReceiverSlotProbeResult::noAnswer;
}

} // namespace

asio::awaitable<ReceiverSlotProbeResult> FindDeviceIndexUseCase::probeSlot(HIDDeviceHandle& handle, uint8_t slot,
                                                                           HIDReport* reply) const {
    const bool cancelled = co_await isTaskCancelled();
    // A cancelled task or an invalid slot returns noAnswer without sending, which callers cannot
    // tell apart from a silent slot.
    if (cancelled || !ReceiverDiscoveryPolicy::isValidSlot(slot)) co_return ReceiverSlotProbeResult::noAnswer;
    // Every paired device has the battery feature, so asking for it wakes a real answer.
    auto request = FeatureIndexHelper::makeGetFeatureRequest(slot, probeFeatureID);
    HIDReport answer;
    try {
        answer = co_await handle.sendReport(std::move(request), ReceiverDiscoveryPolicy::probeTimeout);
    } catch (...) {
        co_return ReceiverSlotProbeResult::noAnswer;
    }
    const auto result = classify(answer, slot);
    // The caller's reply is written only for a live slot and is otherwise left as it was.
    if (reply && result == ReceiverSlotProbeResult::live) *reply = std::move(answer);
    co_return result;
}

asio::awaitable<std::map<uint8_t, ReceiverSlotProbeResult>>
FindDeviceIndexUseCase::probeSlots(HIDDeviceHandle& handle, std::vector<uint8_t> slots,
                                   std::map<uint8_t, HIDReport>* replies) const {
    std::map<uint8_t, ReceiverSlotProbeResult> results;
    for (const auto slot : slots) {
        const bool cancelled = co_await isTaskCancelled();
        // Slots after the cancellation are never probed and are missing from the result map.
        if (cancelled) break;
        HIDReport reply;
        const auto result = co_await probeSlot(handle, slot, &reply);
        // Keeps the caller's map in step with this run: a live reply is stored, and any other
        // result erases an older reply for that slot. If a slot appears twice in the list, the
        // last probe decides both maps.
        if (replies && result == ReceiverSlotProbeResult::live) {
            (*replies)[slot] = std::move(reply);
        } else if (replies) {
            replies->erase(slot);
        }
        results[slot] = result;
    }
    co_return results;
}

asio::awaitable<bool> FindDeviceIndexUseCase::isSlotLive(HIDDeviceHandle& handle, uint8_t slot) const {
    const auto result = co_await probeSlot(handle, slot);
    co_return result == ReceiverSlotProbeResult::live;
}

asio::awaitable<std::optional<uint8_t>> FindDeviceIndexUseCase::execute(HIDDeviceHandle& handle) const {
    // Tries slots in ascending order; empty, unreachable and silent slots are all simply passed
    // over.
    for (uint8_t slot = ReceiverDiscoveryPolicy::firstSlot; slot <= ReceiverDiscoveryPolicy::lastSlot; ++slot) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return std::nullopt;
        const bool live = co_await isSlotLive(handle, slot);
        if (live) co_return slot;
    }
    co_return std::nullopt;
}

} // namespace korvel
