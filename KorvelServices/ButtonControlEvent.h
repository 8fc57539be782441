#pragma once

#include <cstdint>

namespace korvel {

// One press or release of a diverted button control.
struct ButtonControlEvent {
    int64_t controlId = 0; // the control's HID++ id (CID)
    bool isPressed = false;

    bool operator==(const ButtonControlEvent&) const = default;
};

} // namespace korvel
