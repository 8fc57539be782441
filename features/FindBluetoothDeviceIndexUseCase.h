#pragma once

#include "hid/HIDDeviceHandle.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>

namespace korvel {

// Finds the device index under which a directly connected mouse answers. Never throws; a
// cancelled caller gets no index without a further request.
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct FindBluetoothDeviceIndexUseCase {
    asio::awaitable<std::optional<uint8_t>> execute(HIDDeviceHandle& handle) const;
};

} // namespace korvel
