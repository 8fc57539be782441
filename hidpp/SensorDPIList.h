#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvel {

// The DPI values one sensor of feature 0x2201 accepts, as its list reply gives them: explicit
// values and stepped ranges, which can mix in one list.
struct SensorDPIList {
    // Every `step` from `minimum` up to `maximum`; `maximum` itself is always accepted.
    struct Range {
        int minimum = 0;
        int maximum = 0;
        int step = 0;

        bool operator==(const Range&) const = default;
    };

    // Past this many values, `expanded` thins its ranges (a step of 1 over 100..32000 is a real answer).
    static constexpr std::size_t maxExpandedValues = 4096;

    std::vector<int> values; // every plain word of the list (range ends included), ascending, once each
    std::vector<Range> ranges;

    bool operator==(const SensorDPIList&) const = default;

    // [sensor index, then 2-byte words up to a 0x0000 word or the end]. A word from 0xE000 up is a
    // step (its low 13 bits) between the value before it and the value after it. A step without a
    // value on both sides, a step of 0 or a range that does not go up adds no range.
    static SensorDPIList parse(std::span<const uint8_t> params);

    bool empty() const { return values.empty(); }
    bool contains(int dpi) const;

    // Every accepted value, ascending and once each. When there are more than `limit`, each
    // range keeps its ends and every n-th step only, so the result stays near `limit` values,
    // all of them accepted by the device.
    std::vector<int> expanded(std::size_t limit = maxExpandedValues) const;
};

} // namespace korvel
