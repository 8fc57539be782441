#pragma once

#include <cstdint>
#include <optional>

namespace korvel {

// Sums the relative motion of one evdev report: REL_X and REL_Y events up to the SYN_REPORT
// that closes it. After SYN_DROPPED the kernel's queue lost events, so everything up to the next
// SYN_REPORT is discarded.
class RelativeMotionAccumulator {
public:
    struct Delta {
        double deltaX = 0;
        double deltaY = 0;
        bool operator==(const Delta&) const = default;
    };

    // Takes one event; gives the report's motion at its SYN_REPORT, none otherwise and none for a
    // report that moved nothing (a button or wheel report).
    std::optional<Delta> add(uint16_t type, uint16_t code, int32_t value);

private:
    int64_t x_ = 0;
    int64_t y_ = 0;
    bool dropping_ = false;
};

} // namespace korvel
