#pragma once

#include "concurrency/Clock.h"

#include <chrono>
#include <cstdint>

namespace korvel {

// How long a receiver slot probe waits, and which slots a receiver has.
struct ReceiverDiscoveryPolicy {
    ReceiverDiscoveryPolicy() = delete;

    static constexpr Duration probeTimeout = std::chrono::seconds(2);
    static constexpr uint8_t firstSlot = 1;
    static constexpr uint8_t lastSlot = 6;

    static constexpr bool isValidSlot(uint8_t slot) { return slot >= firstSlot && slot <= lastSlot; }
};

} // namespace korvel
