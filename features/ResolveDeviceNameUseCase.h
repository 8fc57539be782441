#pragma once

#include "hid/HIDDeviceHandle.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// Reads the name a HID++ 2.0 device gives itself (feature 0x0005): the length, then chunks of up
// to 16 bytes. Never throws: any failed request gives none, never a partial name. Requests use the
// handle's default time-out.
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct ResolveDeviceNameUseCase {
    // The trimmed name; none when it cannot be read or is blank.
    asio::awaitable<std::optional<std::string>> execute(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                        uint8_t featureIndex) const;

    // The length the device reports; none below 1 or on any failure.
    asio::awaitable<std::optional<int>> readNameLength(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                       uint8_t featureIndex) const;
};

} // namespace korvel
