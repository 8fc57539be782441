#pragma once

#include "hid/HIDDeviceHandle.h"

#include <memory>
#include <string>

namespace korvel {

class HIDDeviceOpenRegistry;

// One opened device shared by its leases; closed when the last lease is released.
struct HIDDeviceOpenSession {
    std::string identity;
    std::shared_ptr<HIDScopedInputReportHandle> handle;
    std::weak_ptr<HIDDeviceOpenRegistry> registry;
    int activeLeases = 0; // guarded by the registry's lock, as is isClosed
    bool isClosed = false;
};

} // namespace korvel
