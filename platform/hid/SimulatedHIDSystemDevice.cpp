/*
 * A device over a simulated endpoint. open() installs an input handler on the endpoint. Each
 * report then goes from the endpoint's thread through the input gate, if one is set, and is posted
 * to the scheduled run loop, where deliver() calls the registered callback with at most
 * bufferSize_ bytes. Every handler holds a weak pointer, so reports for a destroyed device are
 * dropped. open_, runLoop_, callback_ and bufferSize_ are guarded by mutex_.
 */
#include "platform/hid/SimulatedHIDSystemDevice.h"

#include "platform/hid/HIDRunLoop.h"

#include <asio/post.hpp>

#include <algorithm>

namespace korvel {

SimulatedHIDSystemDevice::SimulatedHIDSystemDevice(std::shared_ptr<sim::SimulatedHIDEndpoint> endpoint,
                                                   std::shared_ptr<SimulatedInputGate> inputGate)
    : endpoint_(std::move(endpoint)),
      plug_(endpoint_->plugCount()),
      inputGate_(std::move(inputGate)) {}

// Clears the endpoint's handler if open; when not open, close() only returns kIOReturnNotOpen.
SimulatedHIDSystemDevice::~SimulatedHIDSystemDevice() { close(); }

// An empty serial number is reported as absent. Usage pairs become one dictionary per pair, and
// unknown keys give nullopt.
std::optional<HIDPropertyValue> SimulatedHIDSystemDevice::property(std::string_view key) const {
    const auto& d = endpoint_->description();
    if (key == HIDPropertyKey::vendorID) return int64_t{d.vendorID};
    if (key == HIDPropertyKey::productID) return int64_t{d.productID};
    if (key == HIDPropertyKey::product) return d.product;
    if (key == HIDPropertyKey::transport) return d.transport;
    if (key == HIDPropertyKey::primaryUsagePage) return int64_t{d.primaryUsagePage};
    if (key == HIDPropertyKey::primaryUsage) return int64_t{d.primaryUsage};
    if (key == HIDPropertyKey::serialNumber) {
        if (d.serialNumber.empty()) return std::nullopt;
        return d.serialNumber;
    }
    if (key == HIDPropertyKey::locationID) return static_cast<int64_t>(d.locationID);
    if (key == HIDPropertyKey::deviceUsagePairs) {
        std::vector<HIDUsageDictionary> pairs;
        for (const auto& [page, usage] : d.deviceUsagePairs) {
            pairs.push_back({{HIDPropertyKey::deviceUsagePage, page}, {HIDPropertyKey::deviceUsage, usage}});
        }
        return pairs;
    }
    return std::nullopt;
}

// open_ is set before the handler is installed, so a report arriving at once is not dropped in
// handOn.
IOResult SimulatedHIDSystemDevice::open() {
    if (!endpoint_->isPlugged()) return kIOReturnNoDevice;
    {
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    // weak_from_this needs the device to be owned by a shared_ptr.
    std::weak_ptr<SimulatedHIDSystemDevice> weakSelf = weak_from_this();
    endpoint_->setInputReportHandler([weakSelf](std::vector<uint8_t> report) {
        if (auto self = weakSelf.lock()) self->receive(std::move(report));
    });
    return kIOReturnSuccess;
}

IOReturn SimulatedHIDSystemDevice::close() {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return kIOReturnNotOpen;
        open_ = false;
    }
    endpoint_->setInputReportHandler(nullptr);
    return kIOReturnSuccess;
}

IOResult SimulatedHIDSystemDevice::setOutputReport(std::span<const uint8_t> report) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) return kIOReturnNotOpen;
    }
    // The open check comes first, so an empty report on a closed device gives kIOReturnNotOpen.
    if (report.empty()) return kIOReturnBadArgument;
    // A failed write is reported as kIOReturnNoDevice.
    return endpoint_->writeOutputReport(report) ? kIOReturnSuccess : kIOReturnNoDevice;
}

// A null callback is stored as null, and deliver() then drops reports. The lock is declared after
// replaced, so it is released first and the old callback is destroyed outside it.
void SimulatedHIDSystemDevice::registerInputReportCallback(std::size_t bufferSize, InputReportCallback callback) {
    auto shared = callback ? std::make_shared<const InputReportCallback>(std::move(callback)) : nullptr;
    std::shared_ptr<const InputReportCallback> replaced;
    std::lock_guard lock(mutex_);
    bufferSize_ = bufferSize;
    replaced = std::exchange(callback_, std::move(shared));
}

void SimulatedHIDSystemDevice::schedule(HIDRunLoop& runLoop) {
    std::lock_guard lock(mutex_);
    runLoop_ = &runLoop;
}

// Only the current run loop is cleared; another one is ignored.
void SimulatedHIDSystemDevice::unschedule(HIDRunLoop& runLoop) {
    std::lock_guard lock(mutex_);
    if (runLoop_ == &runLoop) runLoop_ = nullptr;
}

// On the endpoint's thread: through the gate, if any, to the run loop.
void SimulatedHIDSystemDevice::receive(std::vector<uint8_t> report) {
    // Without a gate, the report goes straight on from the endpoint's thread.
    if (!inputGate_) return handOn(std::move(report));
    std::weak_ptr<SimulatedHIDSystemDevice> weakSelf = weak_from_this();
    inputGate_->pass([weakSelf, report = std::move(report)]() mutable {
        if (auto self = weakSelf.lock()) self->handOn(std::move(report));
    });
}

// Hands the report to the run loop, as the kernel wakes the reader.
void SimulatedHIDSystemDevice::handOn(std::vector<uint8_t> report) {
    // Checked here and again in deliver(), since a close or unschedule may happen while the report
    // is queued.
    std::lock_guard lock(mutex_);
    if (!open_ || !runLoop_) return;
    std::weak_ptr<SimulatedHIDSystemDevice> weakSelf = weak_from_this();
    asio::post(runLoop_->context(), [weakSelf, report = std::move(report)] {
        if (auto self = weakSelf.lock()) self->deliver(report);
    });
}

void SimulatedHIDSystemDevice::deliver(const std::vector<uint8_t>& report) {
    std::shared_ptr<const InputReportCallback> callback;
    std::size_t length = 0;
    {
        std::lock_guard lock(mutex_);
        if (!open_ || !runLoop_ || !callback_) return;
        callback = callback_;
        // For example, a 20-byte report with bufferSize_ 8 delivers 8 bytes, and with bufferSize_
        // 0 it delivers an empty span. The shared copy keeps the callback alive while it runs
        // outside the lock, even if it is replaced meanwhile.
        length = std::min(report.size(), bufferSize_);
    }
    (*callback)(kIOReturnSuccess, std::span<const uint8_t>(report.data(), length));
}

} // namespace korvel
