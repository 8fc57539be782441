#pragma once

#include "hid/HIDDeviceHandle.h"
#include "hid/HIDDeviceOpenSession.h"

#include <memory>
#include <mutex>

namespace korvel {

// One holder's use of a shared open: a handle of its own whose input streams belong to its own
// scope. Closing (or destroying) it releases only this use.
class HIDDeviceOpenLease final : public HIDDeviceHandle {
public:
    explicit HIDDeviceOpenLease(std::shared_ptr<HIDDeviceOpenSession> session);
    ~HIDDeviceOpenLease() override;

    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override;
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout,
                                          Preflight preflight) override;
    using HIDDeviceHandle::sendReport;

    HIDInputReportStream inputReports() override;
    void close() override;

    bool isReleased() const;

private:
    const std::shared_ptr<HIDDeviceOpenSession> session_;
    const std::shared_ptr<HIDScopedInputReportHandle> handle_;
    const HIDScopedInputReportHandle::Scope scope_;
    mutable std::mutex lock_;
    bool isReleased_ = false;
};

} // namespace korvel
