/*
 * Puts a cancellation check and the caller's preflight in front of the virtual send, wrapping
 * their failures, and hands out lease scopes from a process-wide counter.
 */
#include "hid/HIDDeviceHandle.h"

#include "concurrency/Cancellation.h"
#include "hid/HIDAuthorizedReportNotSent.h"

#include <atomic>

namespace korvel {

asio::awaitable<HIDReport> HIDDeviceHandle::sendReport(HIDReport report, std::optional<Duration> timeout,
                                                       Preflight preflight) {
    std::exception_ptr refused;
    try {
        co_await checkCancellation();
        if (preflight) preflight();
    } catch (...) {
        refused = std::current_exception();
    }
    // The exception from the checks becomes the underlying error of HIDAuthorizedReportNotSent,
    // and nothing has been sent.
    if (refused) throw HIDAuthorizedReportNotSent(refused);
    // Outside the try, so errors of the send itself reach the caller unwrapped.
    auto reply = co_await sendReport(std::move(report), timeout);
    co_return reply;
}

asio::awaitable<HIDReport> HIDDeviceHandle::sendReport(HIDReport report) {
    // No time-out is given, so the handle's default applies.
    return sendReport(std::move(report), std::nullopt);
}

HIDScopedInputReportHandle::Scope HIDScopedInputReportHandle::makeScope() {
    // The atomic counter starts at 1, so 0 is never handed out and concurrent callers get distinct
    // scopes.
    static std::atomic<Scope> next{1};
    return next++;
}

} // namespace korvel
