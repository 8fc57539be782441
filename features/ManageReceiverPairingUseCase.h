#pragma once

#include "hid/HIDDeviceHandle.h"
#include "hidpp/BoltPairing.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace korvel {

// Changes what is paired to a receiver: one register SET at the receiver per operation, each
// giving whether the receiver acknowledged it. The writes that take a pre-send check throw the
// send's errors (HIDAuthorizedReportNotSent when nothing left); a refusal by the receiver is false.
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct ManageReceiverPairingUseCase {
    static constexpr Duration requestTimeout = std::chrono::milliseconds(1200);

    // Lets a new device pair for `timeoutSeconds` seconds (the receiver's own unit).
    asio::awaitable<bool> openPairingLock(HIDDeviceHandle& handle, uint8_t timeoutSeconds,
                                          HIDDeviceHandle::Preflight preflight) const;

    // No check and never throws: it is also the clean-up after a failed open, when the operation
    // may no longer be current.
    asio::awaitable<bool> closePairingLock(HIDDeviceHandle& handle) const;

    // A slot outside 1...6 is false without a request.
    asio::awaitable<bool> unpair(HIDDeviceHandle& handle, uint8_t slot, HIDDeviceHandle::Preflight preflight) const;

    // Asks the receiver to announce its connected devices again.
    asio::awaitable<bool> requestDeviceArrivalReport(HIDDeviceHandle& handle,
                                                     HIDDeviceHandle::Preflight preflight) const;

    // A Bolt receiver has no pairing lock: it discovers devices for `timeoutSeconds`, then pairs
    // one of them. The cancels take no check and never throw, like the close of the lock.
    asio::awaitable<bool> startBoltDiscovery(HIDDeviceHandle& handle, uint8_t timeoutSeconds,
                                             HIDDeviceHandle::Preflight preflight) const;
    asio::awaitable<bool> cancelBoltDiscovery(HIDDeviceHandle& handle) const;
    asio::awaitable<bool> pairBoltDevice(HIDDeviceHandle& handle, BoltPairing::DiscoveredDevice device,
                                         HIDDeviceHandle::Preflight preflight) const;
    asio::awaitable<bool> cancelBoltPairing(HIDDeviceHandle& handle, BoltPairing::Address address) const;
    // A slot outside 1...6 is false without a request.
    asio::awaitable<bool> unpairBolt(HIDDeviceHandle& handle, uint8_t slot, HIDDeviceHandle::Preflight preflight) const;
};

} // namespace korvel
