#pragma once

#include "concurrency/AsyncStream.h"
#include "concurrency/Clock.h"
#include "hid/HIDInputReport.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace korvel {

using HIDReport = std::vector<uint8_t>;
using HIDInputReportStream = AsyncStream<HIDInputReport>;

// One opened HID++ endpoint: one request at a time, each answered by the matching input report;
// every input report also goes to every open stream.
class HIDDeviceHandle {
public:
    // A synchronous check the caller runs right before sending; it throws to stop the send.
    using Preflight = std::function<void()>;

    virtual ~HIDDeviceHandle() = default;

    // No time-out: the handle's default applies and a time-out counts for its circuit breaker.
    virtual asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) = 0;

    // Checks the task's cancellation and then `preflight`; if either throws, throws
    // HIDAuthorizedReportNotSent and sends nothing. Errors of the send itself pass unchanged.
    virtual asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout,
                                                  Preflight preflight);

    asio::awaitable<HIDReport> sendReport(HIDReport report);

    // Every report the device sends from now on; the newest 128 are kept for a slow reader.
    virtual HIDInputReportStream inputReports() = 0;

    virtual void close() = 0;
};

// A handle whose input streams belong to scopes that can be finished together (one per lease).
class HIDScopedInputReportHandle : public HIDDeviceHandle {
public:
    using Scope = uint64_t;

    // A scope never handed out before in this process.
    static Scope makeScope();

    using HIDDeviceHandle::inputReports;
    virtual HIDInputReportStream inputReports(Scope scope) = 0;

    // Ends every stream of the scope; streams of other scopes go on.
    virtual void finishInputReports(Scope scope) = 0;
};

} // namespace korvel
