#pragma once

#include "hid/HIDDeviceHandle.h"
#include "hid/HIDError.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace korvel::testing {

// Passes every request on to a real handle, counting and keeping them; a request the test names
// times out at once without reaching the device, and a hook runs before each request is passed on.
class InterceptingHIDDeviceHandle final : public HIDDeviceHandle {
public:
    explicit InterceptingHIDDeviceHandle(std::shared_ptr<HIDDeviceHandle> base) : base_(std::move(base)) {}

    std::function<void()> beforeEachRequest;
    std::set<uint16_t> unansweredFeatureLookups; // root get-feature requests for these ids time out

    std::size_t requestCount() const { return requestCount_; }
    const std::vector<HIDReport>& requests() const { return requests_; }

    using HIDDeviceHandle::sendReport;
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override {
        ++requestCount_;
        requests_.push_back(report);
        if (beforeEachRequest) beforeEachRequest();
        if (isUnansweredLookup(report)) throw HIDError::timeout();
        auto reply = co_await base_->sendReport(std::move(report), timeout);
        co_return reply;
    }
    HIDInputReportStream inputReports() override { return base_->inputReports(); }
    void close() override { base_->close(); }

private:
    // Root feature (index 0), function 0: the id is in bytes 4 and 5.
    bool isUnansweredLookup(const HIDReport& report) const {
        if (report.size() < 6 || report[2] != 0x00 || (report[3] >> 4) != 0) return false;
        return unansweredFeatureLookups.contains(static_cast<uint16_t>((report[4] << 8) | report[5]));
    }

    std::shared_ptr<HIDDeviceHandle> base_;
    std::size_t requestCount_ = 0;
    std::vector<HIDReport> requests_;
};

} // namespace korvel::testing
