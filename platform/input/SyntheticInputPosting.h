#pragma once

#include <cstdint>

namespace korvel {

// Posts synthetic key and mouse-button events into the system's input stream, in evdev terms: a
// code of <linux/input-event-codes.h> (KEY_* or BTN_*) pressed or released.
class SyntheticInputPosting {
public:
    virtual ~SyntheticInputPosting() = default;

    // Whether the system lets this process post events at all (the uinput node is writable).
    virtual bool isTrusted() const = 0;

    // Posts one press or release, reported at once. False when it could not be posted.
    virtual bool postKey(uint16_t code, bool down) = 0;
};

} // namespace korvel
