#pragma once

#include "features/ReceiverSlotInventoryResult.h"
#include "hid/HIDDeviceHandle.h"
#include "hidpp/ReceiverPairingInfo.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Reads what a Unifying or Bolt receiver has paired in its slots 1 to 6, through GETs of its
// receiver-information register. Never throws: a failed read gives none or unknown. The family
// flag says which register layout to try first; reads fall back to the other one where noted.
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct ReadReceiverPairingInfoUseCase {
    static constexpr Duration requestTimeout = std::chrono::milliseconds(1200);

    // The full record (name, serial, interval) of one slot, preferred family first, then the other.
    asio::awaitable<std::optional<ReceiverPairingInfo>> pairingInfo(HIDDeviceHandle& handle, uint8_t slot,
                                                                    bool preferBolt) const;

    // The record without name, to check that a slot still holds the same device; no fallback.
    asio::awaitable<std::optional<ReceiverPairingInfo>> pairingRecord(HIDDeviceHandle& handle, uint8_t slot,
                                                                      bool isBolt) const;

    // The full records of slots 1 to 6 that have one, in slot order.
    asio::awaitable<std::vector<ReceiverPairingInfo>> allPairings(HIDDeviceHandle& handle, bool isBolt) const;

    // Paired, disconnected or unknown; a slot outside 1...6 is unknown without a request.
    asio::awaitable<ReceiverSlotInventoryResult> slotInventory(HIDDeviceHandle& handle, uint8_t slot,
                                                               bool isBolt) const;

    // Steps.
    // The payload of one successful GET with these parameters; none on any failure.
    asio::awaitable<std::optional<std::vector<uint8_t>>> readReceiverInfo(HIDDeviceHandle& handle,
                                                                          std::vector<uint8_t> params) const;
    asio::awaitable<std::optional<ReceiverPairingInfo>> readUnifyingPairingInfo(HIDDeviceHandle& handle,
                                                                                uint8_t slot) const;
    asio::awaitable<std::optional<ReceiverPairingInfo>> readBoltPairingInfo(HIDDeviceHandle& handle,
                                                                            uint8_t slot) const;
    asio::awaitable<std::optional<std::string>> readUnifyingSerial(HIDDeviceHandle& handle, uint8_t slot) const;
    // Serial, pairing, serial again: none unless both serials agree.
    asio::awaitable<std::optional<ReceiverPairingInfo>> readUnifyingPairingRecord(HIDDeviceHandle& handle,
                                                                                  uint8_t slot) const;
    // One pairing read of one family, classified.
    asio::awaitable<ReceiverSlotInventoryResult> readSlotRecord(HIDDeviceHandle& handle, uint8_t slot,
                                                                bool isBolt) const;
    // The Unifying pairing read confirmed by a serial-checked read of the same device.
    asio::awaitable<ReceiverSlotInventoryResult> unifyingSlotInventory(HIDDeviceHandle& handle, uint8_t slot) const;
};

} // namespace korvel
