/*
 * Turns a sensor's DPI list reply into sorted, unique plain values plus stepped ranges, then
 * answers membership and full enumeration from them. Both ends of every range are plain words, so
 * they always sit in values.
 */
#include "hidpp/SensorDPIList.h"

#include <algorithm>

namespace korvel {

namespace {

constexpr int stepMarker = 0xE000;

std::size_t stepsIn(const SensorDPIList::Range& range) {
    return static_cast<std::size_t>((range.maximum - range.minimum) / range.step) + 1;
}

} // namespace

SensorDPIList SensorDPIList::parse(std::span<const uint8_t> params) {
    SensorDPIList list;
    int previous = 0; // 0: no value yet (0 ends the list, so it is never a value)
    int pendingStep = 0;
    // Starts at 1 to skip the sensor index and reads whole big-endian words only, so an odd
    // trailing byte is dropped. Example: 100, 0xE032, 400 gives values 100 and 400 and a range
    // 100..400 with step 50.
    for (std::size_t offset = 1; offset + 1 < params.size(); offset += 2) {
        const int word = params[offset] << 8 | params[offset + 1];
        if (word == 0) break;
        if (word >= stepMarker) {
            // A marker before any value, or 0xE000 itself, leaves a step of 0, which adds no
            // range.
            pendingStep = previous != 0 ? word & 0x1FFF : 0;
            continue;
        }
        if (pendingStep > 0 && previous < word) list.ranges.push_back({previous, word, pendingStep});
        pendingStep = 0;
        list.values.push_back(word);
        previous = word;
    }
    std::sort(list.values.begin(), list.values.end());
    list.values.erase(std::unique(list.values.begin(), list.values.end()), list.values.end());
    return list;
}

bool SensorDPIList::contains(int dpi) const {
    // The binary search relies on parse having sorted the values. A range maximum off the step
    // grid is still found here, because it is a plain value.
    if (std::binary_search(values.begin(), values.end(), dpi)) return true;
    return std::any_of(ranges.begin(), ranges.end(), [dpi](const Range& range) {
        return dpi >= range.minimum && dpi <= range.maximum && (dpi - range.minimum) % range.step == 0;
    });
}

std::vector<int> SensorDPIList::expanded(std::size_t limit) const {
    std::size_t total = values.size();
    for (const auto& range : ranges) total += stepsIn(range);
    // Example: 100..32000 with step 1 plus its two ends counts 31903. With a limit of 4096 the
    // stride is 8, so the range yields 100, 108 up to 31996, and 32000 comes from values, 3989 in
    // all.
    const std::size_t stride = limit == 0 ? total : std::max<std::size_t>(1, (total + limit - 1) / limit);

    std::vector<int> result = values;
    for (const auto& range : ranges) {
        // Capping the stride keeps step times stride within int, since a step holds at most 13
        // bits.
        const auto stride16 = static_cast<int>(std::min<std::size_t>(stride, 0xFFFF));
        const int increment = range.step * stride16;
        for (int value = range.minimum; value <= range.maximum; value += increment) result.push_back(value);
    }
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

} // namespace korvel
