#pragma once

#include "platform/hid/HidrawDeviceEnumerating.h"

namespace korvel {

// The system's hidraw nodes through libudev: enumeration of the "hidraw" subsystem and a netlink
// monitor of udev's events. Each call makes its own udev context, as libudev objects must not be
// shared between threads.
class UdevHIDDeviceEnumerator final : public HidrawDeviceEnumerating {
public:
    std::vector<Node> enumerate() override;
    std::unique_ptr<Monitor> makeMonitor() override;
};

} // namespace korvel
