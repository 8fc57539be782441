#pragma once

#include "KorvelDeviceRuntime/HIDReportGate.h"
#include "hid/HIDDeviceHandle.h"

#include <memory>

namespace korvel {

// A device handle whose every request/reply exchange holds its transport's report gate, so the
// handles opened on one receiver or Bluetooth device take turns one exchange at a time.
class GatedHIDDeviceHandle final : public HIDDeviceHandle {
public:
    GatedHIDDeviceHandle(std::shared_ptr<HIDDeviceHandle> base, std::shared_ptr<HIDReportGate> gate,
                         bool respectsCancellation);

    // For probes that must stop promptly: the same base and gate, leaving the gate's queue when
    // the task is cancelled. Any other handle is returned as it is.
    static std::shared_ptr<HIDDeviceHandle> cancellableCopy(const std::shared_ptr<HIDDeviceHandle>& handle);

    const std::shared_ptr<HIDDeviceHandle>& base() const { return base_; }
    const std::shared_ptr<HIDReportGate>& gate() const { return gate_; }
    bool respectsCancellation() const { return respectsCancellation_; }

    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override;
    // The check runs under the gate right before the report leaves; whatever the handle's flag,
    // the gate is awaited without leaving the queue on cancellation.
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout,
                                          Preflight preflight) override;
    using HIDDeviceHandle::sendReport;

    HIDInputReportStream inputReports() override { return base_->inputReports(); }
    void close() override { base_->close(); }

private:
    std::shared_ptr<HIDDeviceHandle> base_;
    std::shared_ptr<HIDReportGate> gate_;
    bool respectsCancellation_;
};

} // namespace korvel
