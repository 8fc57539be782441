#pragma once

#include "concurrency/Clock.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace korvel {

// Where a directly connected mouse may answer, in the order tried, and how long each try waits.
struct BluetoothDiscoveryPolicy {
    BluetoothDiscoveryPolicy() = delete;

    static constexpr std::array<uint8_t, 2> candidateDeviceIndexes = {0xFF, 0x01};
    static constexpr Duration probeTimeout = std::chrono::seconds(1);
};

} // namespace korvel
