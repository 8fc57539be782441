/*
 * Turns a stream of evdev events into one delta per SYN_REPORT. It sums into 64-bit counters and
 * discards the report that a SYN_DROPPED spoiled.
 */
#include "platform/pointer/RelativeMotionAccumulator.h"

#include <linux/input-event-codes.h>

namespace korvel {

std::optional<RelativeMotionAccumulator::Delta> RelativeMotionAccumulator::add(uint16_t type, uint16_t code,
                                                                               int32_t value) {
    if (type == EV_SYN && code == SYN_DROPPED) {
        x_ = 0;
        y_ = 0;
        dropping_ = true;
        return std::nullopt;
    }
    if (type == EV_SYN && code == SYN_REPORT) {
        const Delta delta{double(x_), double(y_)};
        // For example REL_X 3, REL_X -3, SYN_REPORT sums to zero and reports nothing; the counters
        // and the dropping flag reset either way.
        const bool report = !dropping_ && (x_ != 0 || y_ != 0);
        x_ = 0;
        y_ = 0;
        dropping_ = false;
        if (!report) return std::nullopt;
        return delta;
    }
    if (dropping_ || type != EV_REL) return std::nullopt;
    if (code == REL_X) x_ += value;
    if (code == REL_Y) y_ += value;
    return std::nullopt;
}

} // namespace korvel
