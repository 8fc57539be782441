#pragma once

#include "hid/HIDDeviceRef.h"

#include <string>

namespace korvel {

// The id of the HID device that carries targets: its stable identity (serial or location), which
// survives a reconnect, else its registry identity.
inline std::string transportRuntimeID(const HIDDeviceRef& device) {
    if (auto stable = device.stableIdentity()) return *stable;
    return device.identity();
}

} // namespace korvel
