#pragma once

namespace korvel {

// The high-resolution wheel flags of feature 0x2121: bits 0, 1 and 2 of the mode byte.
struct HiResWheelState {
    bool targetEnabled = false;
    bool highResolutionEnabled = false;
    bool inverted = false;

    bool operator==(const HiResWheelState&) const = default;
};

} // namespace korvel
