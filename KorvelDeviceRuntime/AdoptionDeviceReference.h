#pragma once

#include "hid/HIDDeviceRef.h"

#include <utility>

namespace korvel {

// The HID device from which a target was committed; a hydration of that target goes on only while
// the runtime still reaches its target through this device.
struct AdoptionDeviceReference {
    static AdoptionDeviceReference hid(HIDDeviceRef device) { return AdoptionDeviceReference{std::move(device)}; }

    HIDDeviceRef device;

    bool operator==(const AdoptionDeviceReference&) const = default;
};

} // namespace korvel
