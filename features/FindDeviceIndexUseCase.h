#pragma once

#include "features/ReceiverSlotProbeResult.h"
#include "hid/HIDDeviceHandle.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace korvel {

// Tells, slot by slot, which devices paired to a receiver answer. Never throws; every failure is
// noAnswer, and a cancelled caller gets an early answer without a further request.
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct FindDeviceIndexUseCase {
    // The probe is the root lookup of this feature, which every paired device has.
    static constexpr uint16_t probeFeatureID = 0x1004;

    // `reply`, when given, gets the slot's answer, so a discovery that follows need not ask again.
    asio::awaitable<ReceiverSlotProbeResult> probeSlot(HIDDeviceHandle& handle, uint8_t slot,
                                                       HIDReport* reply = nullptr) const;

    // A slot listed twice is probed twice and keeps the later result; slots left when the caller is
    // cancelled get no entry. `replies`, when given, gets the answer of every live slot.
    asio::awaitable<std::map<uint8_t, ReceiverSlotProbeResult>>
    probeSlots(HIDDeviceHandle& handle, std::vector<uint8_t> slots,
               std::map<uint8_t, HIDReport>* replies = nullptr) const;

    asio::awaitable<bool> isSlotLive(HIDDeviceHandle& handle, uint8_t slot) const;

    // The first live slot of 1...6; probing stops there.
    asio::awaitable<std::optional<uint8_t>> execute(HIDDeviceHandle& handle) const;
};

} // namespace korvel
