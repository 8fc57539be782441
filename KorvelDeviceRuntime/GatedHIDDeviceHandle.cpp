/*
 * Wraps a base handle so each exchange holds a shared HIDReportGate for the whole request and
 * reply, and forwards input reports and close to the base unchanged. The plain send runs the base
 * exchange through withGate with the handle's cancellation flag. The preflight send acquires the
 * gate itself, ignoring cancellation, so it can run its own checks under the gate before anything
 * is written.
 */
#include "KorvelDeviceRuntime/GatedHIDDeviceHandle.h"

#include "concurrency/Cancellation.h"
#include "hid/HIDAuthorizedReportNotSent.h"

namespace korvel {

GatedHIDDeviceHandle::GatedHIDDeviceHandle(std::shared_ptr<HIDDeviceHandle> base, std::shared_ptr<HIDReportGate> gate,
                                           bool respectsCancellation)
    : base_(std::move(base)),
      gate_(std::move(gate)),
      respectsCancellation_(respectsCancellation) {}

std::shared_ptr<HIDDeviceHandle> GatedHIDDeviceHandle::cancellableCopy(const std::shared_ptr<HIDDeviceHandle>& handle) {
    const auto gated = std::dynamic_pointer_cast<GatedHIDDeviceHandle>(handle);
    if (!gated) return handle;
    // The copy shares its base and gate with the original, so both still take turns in the same
    // queue.
    return std::make_shared<GatedHIDDeviceHandle>(gated->base_, gated->gate_, true);
}

asio::awaitable<HIDReport> GatedHIDDeviceHandle::sendReport(HIDReport report, std::optional<Duration> timeout) {
    auto exchange = [base = base_, report = std::move(report), timeout]() mutable {
        return base->sendReport(std::move(report), timeout);
    };
    auto reply = co_await HIDReportGate::withGate(gate_, respectsCancellation_, std::move(exchange));
    co_return reply;
}

asio::awaitable<HIDReport> GatedHIDDeviceHandle::sendReport(HIDReport report, std::optional<Duration> timeout,
                                                            Preflight preflight) {
    auto gate = gate_;
    co_await gate->acquire(false);
    std::exception_ptr refused;
    try {
        co_await checkCancellation();
        if (preflight) preflight();
    } catch (...) {
        refused = std::current_exception();
    }
    // The gate is released before the wrapper is thrown; HIDAuthorizedReportNotSent tells callers
    // that the report never left.
    if (refused) {
        gate->release();
        throw HIDAuthorizedReportNotSent(refused);
    }
    std::optional<HIDReport> reply;
    try {
        auto answer = co_await base_->sendReport(std::move(report), timeout);
        reply.emplace(std::move(answer));
    } catch (...) {
        // Once the acquire succeeded, the gate is released on every path, including when the base
        // send throws.
        gate->release();
        throw;
    }
    gate->release();
    co_return std::move(*reply);
}

} // namespace korvel
