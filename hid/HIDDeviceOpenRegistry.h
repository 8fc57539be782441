#pragma once

#include "hid/HIDDeviceOpenLease.h"
#include "hid/HIDDeviceOpenSession.h"

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvel {

// The shared opens of one HID manager, keyed by the device's identity text: the first open makes
// a session with the one handle, every open hands out a lease.
class HIDDeviceOpenRegistry : public std::enable_shared_from_this<HIDDeviceOpenRegistry> {
public:
    // Opens the device; throws what the open throws.
    using DeviceOpener = std::function<std::shared_ptr<HIDScopedInputReportHandle>()>;

    // Two concurrent opens of one device make one session: the second waits for the first's open
    // (without holding the registry's lock) and shares it, or opens anew when it failed.
    std::shared_ptr<HIDDeviceOpenLease> lease(const std::string& identity, const DeviceOpener& open);

    // Closes every open device; their leases stay unreleased and fail their sends. An open in
    // progress is closed as soon as it completes, and its lease fails likewise.
    void closeAll();

    // Closes the open of one device that went away, as close-all does for every device.
    void closeDevice(const std::string& identity);

    std::size_t sessionCount() const;

private:
    friend class HIDDeviceOpenLease;
    void release(const std::shared_ptr<HIDDeviceOpenSession>& session);

    // One open in progress: later openers of the device wait on `done`.
    struct Opening {
        std::shared_future<void> done;
        bool closeRequested = false;
    };

    // Closes handles outside the lock: a close reaches the device and the HID thread.
    static void closeHandles(const std::vector<std::shared_ptr<HIDDeviceOpenSession>>& sessions);

    mutable std::mutex lock_;
    std::map<std::string, std::shared_ptr<HIDDeviceOpenSession>> sessions_;
    std::map<std::string, std::shared_ptr<Opening>> openings_;
};

} // namespace korvel
