/*
 * Implements the host-facing side of a simulated HID interface: output reports pass an optional
 * observer and then reach the derived device's handleOutputReport, while input reports from the
 * device go to the host's handler. The plugged flag, handler and observer share one mutex; each
 * callback is copied out and run after the lock is released, so callbacks may re-enter the
 * endpoint. deliver sends replies at once or schedules them on a clock, holding only a weak
 * pointer to the endpoint.
 */
#include "sim/SimulatedHIDEndpoint.h"

namespace korvel::sim {

SimulatedHIDEndpoint::SimulatedHIDEndpoint(HIDEndpointDescription description) : description_(std::move(description)) {}

bool SimulatedHIDEndpoint::isPlugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

uint64_t SimulatedHIDEndpoint::plugCount() const {
    std::lock_guard lock(mutex_);
    return plugCount_;
}

bool SimulatedHIDEndpoint::writeOutputReport(std::span<const uint8_t> report) {
    std::shared_ptr<const OutputReportObserver> observer;
    {
        std::lock_guard lock(mutex_);
        // An unplugged endpoint rejects the report without showing it to the observer.
        if (!plugged_) return false;
        observer = outputObserver_;
    }
    if (observer) {
        (*observer)(report);
        // Checked again because the observer may have unplugged the endpoint; the report then
        // never reaches the device.
        if (!isPlugged()) return false;
    }
    // The device gets its own copy, since the span is only borrowed for this call.
    handleOutputReport(std::vector<uint8_t>(report.begin(), report.end()));
    return true;
}

void SimulatedHIDEndpoint::setInputReportHandler(InputReportHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool SimulatedHIDEndpoint::hasInputReportHandler() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(handler_);
}

void SimulatedHIDEndpoint::setOutputReportObserver(OutputReportObserver observer) {
    // An empty function is stored as null, so writeOutputReport skips the call.
    auto shared = observer ? std::make_shared<const OutputReportObserver>(std::move(observer)) : nullptr;
    std::lock_guard lock(mutex_);
    outputObserver_ = std::move(shared);
}

void SimulatedHIDEndpoint::sendInputReport(std::vector<uint8_t> report) {
    InputReportHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Dropped when unplugged or when no host holds the endpoint open.
        if (!plugged_ || !handler_) return;
        handler = handler_;
    }
    handler(std::move(report));
}

void SimulatedHIDEndpoint::deliver(SimulatedReplies replies, Clock& clock, std::weak_ptr<SimulatedHIDEndpoint> self) {
    if (replies.reports.empty()) return;
    // A zero or negative delay sends on this thread at once; an endpoint already gone gets
    // nothing.
    if (replies.delay <= Duration::zero()) {
        if (auto endpoint = self.lock()) {
            for (auto& report : replies.reports) endpoint->sendInputReport(std::move(report));
        }
        return;
    }
    // The task owns the reports and only a weak pointer, so it never keeps the endpoint alive;
    // sendInputReport still drops them if it was unplugged meanwhile.
    clock.scheduleAfter(replies.delay, [self, reports = std::move(replies.reports)]() mutable {
        auto endpoint = self.lock();
        if (!endpoint) return;
        for (auto& report : reports) endpoint->sendInputReport(std::move(report));
    });
}

void SimulatedHIDEndpoint::setPlugged(bool plugged) {
    std::lock_guard lock(mutex_);
    // Only a change from unplugged to plugged counts.
    if (plugged && !plugged_) ++plugCount_;
    plugged_ = plugged;
}

} // namespace korvel::sim
