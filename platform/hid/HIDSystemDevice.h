#pragma once

#include "platform/hid/HIDPropertyValue.h"
#include "platform/hid/IOResult.h"
#include "platform/hid/IOReturn.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace korvel {

class HIDRunLoop;

// One system HID device object. Equality is object identity; hashValue() is unique per object
// for the life of the process (hidraw names are reused, so a name would not be).
class HIDSystemDevice {
public:
    // Called on the run loop the device is scheduled on; the report starts with its report id and
    // is at most the registered buffer size.
    using InputReportCallback = std::function<void(IOReturn result, std::span<const uint8_t> report)>;

    HIDSystemDevice();
    virtual ~HIDSystemDevice() = default;

    HIDSystemDevice(const HIDSystemDevice&) = delete;
    HIDSystemDevice& operator=(const HIDSystemDevice&) = delete;

    uint64_t hashValue() const { return hashValue_; }

    virtual std::optional<HIDPropertyValue> property(std::string_view key) const = 0;

    // A failure names the errno and the node where there are both.
    virtual IOResult open() = 0;
    virtual IOReturn close() = 0;

    // Writes one output report (report id first), synchronously.
    virtual IOResult setOutputReport(std::span<const uint8_t> report) = 0;

    // An empty callback stops delivery.
    virtual void registerInputReportCallback(std::size_t bufferSize, InputReportCallback callback) = 0;

    virtual void schedule(HIDRunLoop& runLoop) = 0;
    virtual void unschedule(HIDRunLoop& runLoop) = 0;

private:
    const uint64_t hashValue_;
};

// Whether a device meets one matching dictionary: every key must agree; "DeviceUsagePage" and
// "DeviceUsage" must be found together in one entry of "DeviceUsagePairs".
bool deviceMatchesDictionary(const HIDSystemDevice& device, const HIDMatchingDictionary& dictionary);

} // namespace korvel
