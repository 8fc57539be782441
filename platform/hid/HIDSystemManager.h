#pragma once

#include "platform/hid/HIDPropertyValue.h"
#include "platform/hid/HIDSystemDevice.h"
#include "platform/hid/IOResult.h"
#include "platform/hid/IOReturn.h"

#include <functional>
#include <memory>
#include <vector>

namespace korvel {

// The system's HID manager: which devices match, callbacks for arrival and removal, and the set of
// matched devices. Callbacks run on the run loop the manager is scheduled on, and only while it
// is open.
class HIDSystemManager {
public:
    using DeviceCallback = std::function<void(IOReturn result, const std::shared_ptr<HIDSystemDevice>& device)>;

    virtual ~HIDSystemManager() = default;

    // One dictionary, or a list of them (a device matching any of them is matched).
    virtual void setDeviceMatching(const HIDMatchingDictionary& dictionary) = 0;
    virtual void setDeviceMatchingMultiple(const std::vector<HIDMatchingDictionary>& dictionaries) = 0;

    // An empty callback unregisters.
    virtual void registerDeviceMatchingCallback(DeviceCallback callback) = 0;
    virtual void registerDeviceRemovalCallback(DeviceCallback callback) = 0;

    virtual void schedule(HIDRunLoop& runLoop) = 0;
    virtual void unschedule(HIDRunLoop& runLoop) = 0;

    virtual IOResult open() = 0;
    virtual IOReturn close() = 0;

    // The matched devices present now, in the system's order.
    virtual std::vector<std::shared_ptr<HIDSystemDevice>> copyDevices() = 0;
};

// Creates system HID managers: the Linux hidraw back-end or the simulated one.
class HIDSystemProviding {
public:
    virtual ~HIDSystemProviding() = default;
    virtual std::shared_ptr<HIDSystemManager> createManager() = 0;
};

} // namespace korvel
