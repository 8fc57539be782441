#pragma once

#include "hid/HIDDeviceOpenLease.h"
#include "hid/HIDDeviceOpenSession.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvel {

// The shared opens of one HID manager, keyed by the device's identity text: the first open makes
// a session with the one handle, every open hands out a lease.
class HIDDeviceOpenRegistry : public std::enable_shared_from_this<HIDDeviceOpenRegistry> {
public:
    // Opens the device; throws what the open throws.
    using DeviceOpener = std::function<std::shared_ptr<HIDScopedInputReportHandle>()>;

    // Under the registry's lock, so two concurrent opens of one device make one session.
    std::shared_ptr<HIDDeviceOpenLease> lease(const std::string& identity, const DeviceOpener& open);

    // Closes every open device; their leases stay unreleased and fail their sends.
    void closeAll();

    // Closes the open of one device that went away, as close-all does for every device.
    void closeDevice(const std::string& identity);

    std::size_t sessionCount() const;

private:
    friend class HIDDeviceOpenLease;
    void release(const std::shared_ptr<HIDDeviceOpenSession>& session);

    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<HIDDeviceOpenSession>> sessions_;
};

} // namespace korvel
