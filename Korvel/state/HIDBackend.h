#pragma once

#include "platform/hid/HIDAccessChecking.h"
#include "platform/hid/HIDSystemManager.h"

#include <memory>

namespace korvel {

// Where the program's devices come from: the system that makes the HID manager's managers, and
// the answers to the device runtime's Input Monitoring questions about those devices.
struct HIDBackend {
    std::shared_ptr<HIDSystemProviding> system;
    std::shared_ptr<HIDAccessChecking> access;
};

} // namespace korvel
