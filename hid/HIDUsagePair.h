/*
 * A usage page and usage pair that supports equality and hashing, so it can key unordered
 * containers.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace korvel {

struct HIDUsagePair {
    int64_t usagePage = 0;
    int64_t usage = 0;

    bool operator==(const HIDUsagePair&) const = default;
};

} // namespace korvel

template <>
struct std::hash<korvel::HIDUsagePair> {
    std::size_t operator()(const korvel::HIDUsagePair& pair) const noexcept {
        const std::size_t page = std::hash<int64_t>{}(pair.usagePage);
        // The page hash is shifted and added into the usage hash, so swapping page and usage
        // usually changes the result.
        return page ^ (std::hash<int64_t>{}(pair.usage) + 0x9E3779B97F4A7C15ULL + (page << 6) + (page >> 2));
    }
};
