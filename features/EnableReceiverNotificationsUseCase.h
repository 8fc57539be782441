#pragma once

#include "hid/HIDDeviceHandle.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>

namespace korvel {

// Asks a receiver to report device connections (sub id 0x41): a real receiver sends them only
// while its HID++ notification flags (short register 0x00, three bytes, most significant first)
// have the wireless bit. Reads the flags, adds the wireless and software-present bits, writes them
// back, every other bit as it was, and reads them again to confirm. Never throws.
struct EnableReceiverNotificationsUseCase {
    static constexpr uint32_t wirelessNotifications = 0x000100;
    static constexpr uint32_t softwarePresent = 0x000800;
    static constexpr Duration requestTimeout = std::chrono::milliseconds(1200);

    // True once the receiver holds both bits (no write when it already did), as read back after the
    // write; false when it refused, did not keep them, did not answer or the send failed.
    asio::awaitable<bool> execute(HIDDeviceHandle& handle) const;
};

} // namespace korvel
