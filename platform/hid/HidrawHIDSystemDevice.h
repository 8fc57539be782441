#pragma once

#include "platform/hid/HIDSystemDevice.h"
#include "platform/hid/HidrawDeviceEnumerating.h"
#include "platform/hid/HidrawDevicePropertyReader.h"

#include <memory>
#include <mutex>

namespace korvel {

// One hidraw node. Opens it read-write and non-blocking; while open and scheduled, reads input
// reports on the run loop's thread whenever the node polls readable. Works on anything that
// polls and reads like a hidraw node (a FUSE file in tests), not only on character devices.
// When the node goes away, the input-report callback gets kIOReturnNoDevice once with an empty
// report and reading stops. Unschedule (or close) before the run loop is destroyed.
class HidrawHIDSystemDevice final : public HIDSystemDevice {
public:
    HidrawHIDSystemDevice(HidrawDeviceEnumerating::Node node, HidrawDevicePropertyReader::Properties properties);
    ~HidrawHIDSystemDevice() override;

    const HidrawDeviceEnumerating::Node& node() const { return node_; }

    std::optional<HIDPropertyValue> property(std::string_view key) const override;

    IOResult open() override;
    IOReturn close() override;
    IOResult setOutputReport(std::span<const uint8_t> report) override;
    void registerInputReportCallback(std::size_t bufferSize, InputReportCallback callback) override;
    void schedule(HIDRunLoop& runLoop) override;
    void unschedule(HIDRunLoop& runLoop) override;

private:
    struct Delivery; // the callback, shared with the reader
    class Reader;    // lives on the run loop's thread
    struct OpenNode; // the open descriptor

    void startReadingLocked();
    void stopReadingLocked();

    const HidrawDeviceEnumerating::Node node_;
    const HidrawDevicePropertyReader::Properties properties_;
    const std::shared_ptr<Delivery> delivery_;

    std::mutex mutex_; // guards the members below; never held across a write
    std::shared_ptr<OpenNode> openNode_;
    HIDRunLoop* runLoop_ = nullptr;
    std::shared_ptr<Reader> reader_;
};

} // namespace korvel
