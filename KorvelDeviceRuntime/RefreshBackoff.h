#pragma once

#include <cstdint>

namespace korvel {

// The periodic refresh's interval: the base while reads succeed, multiplied from the threshold of
// consecutive failures on, up to the maximum.
struct RefreshBackoff {
    int64_t baseSeconds = 5;
    int64_t maxSeconds = 60;
    int64_t threshold = 3;
    int64_t multiplier = 3;
    int64_t consecutiveErrors = 0;
    int64_t currentIntervalSeconds = 5;

    bool operator==(const RefreshBackoff&) const = default;
};

} // namespace korvel
