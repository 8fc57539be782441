#pragma once

#include "hid/HIDDeviceHandle.h"

#include <cstdint>
#include <memory>

namespace korvel {

// Counts what is sent through it, whatever the reply. Each request costs a real receiver about
// 30 ms, so the count is the latency a user sees.
class CountingHandle final : public HIDDeviceHandle {
public:
    explicit CountingHandle(std::shared_ptr<HIDDeviceHandle> inner) : inner_(std::move(inner)) {}

    using HIDDeviceHandle::sendReport;
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override {
        ++requests;
        return inner_->sendReport(std::move(report), timeout);
    }
    HIDInputReportStream inputReports() override { return inner_->inputReports(); }
    void close() override { inner_->close(); }

    uint64_t requests = 0;

private:
    std::shared_ptr<HIDDeviceHandle> inner_;
};

constexpr double millisecondsPerRequest = 30;

} // namespace korvel
