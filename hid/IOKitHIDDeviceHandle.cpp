#include "hid/IOKitHIDDeviceHandle.h"

#include "hid/HIDError.h"
#include "hid/HIDReportResponsePolicy.h"

#include <asio/post.hpp>

#include <vector>

namespace korvel {

namespace {

// HID++ 1.0 register access (set/get short/long register) keeps its address in byte 3.
bool carriesSoftwareID(const HIDReport& request) {
    if (request.size() < 4 || (request[0] != 0x10 && request[0] != 0x11)) return false;
    return request[2] < 0x80 || request[2] > 0x83;
}

} // namespace

std::shared_ptr<IOKitHIDDeviceHandle> IOKitHIDDeviceHandle::create(std::shared_ptr<HIDSystemDevice> device,
                                                                   std::shared_ptr<HIDRunLoop> runLoop,
                                                                   HIDReportFraming framing,
                                                                   std::shared_ptr<Clock> clock) {
    std::shared_ptr<IOKitHIDDeviceHandle> handle(
        new IOKitHIDDeviceHandle(std::move(device), std::move(runLoop), framing, std::move(clock)));
    auto context = std::make_shared<InputReportCallbackContext>();
    context->handle = handle;
    handle->callbackContext_ = context;
    handle->device_->schedule(*handle->runLoop_);
    handle->device_->registerInputReportCallback(
        reportBufferSize,
        [context](IOReturn result, std::span<const uint8_t> report) { inputReportCallback(context, result, report); });
    return handle;
}

IOKitHIDDeviceHandle::IOKitHIDDeviceHandle(std::shared_ptr<HIDSystemDevice> device, std::shared_ptr<HIDRunLoop> runLoop,
                                           HIDReportFraming framing, std::shared_ptr<Clock> clock)
    : device_(std::move(device)),
      runLoop_(std::move(runLoop)),
      framing_(framing),
      unscopedSubscriptionScope_(makeScope()),
      clock_(std::move(clock)) {}

IOKitHIDDeviceHandle::~IOKitHIDDeviceHandle() { close(); }

asio::awaitable<HIDReport> IOKitHIDDeviceHandle::sendReport(HIDReport report, std::optional<Duration> timeout) {
    auto framed = HIDReportFramingRules::frame(framing_, report);
    // Weak: the suspended sender must not keep the handle alive, or a handle dropped while a
    // request waits would never close and never fail it.
    std::weak_ptr<IOKitHIDDeviceHandle> weakSelf = weak_from_this();
    auto start = [weakSelf, framed = std::move(framed), timeout](CheckedContinuation<HIDReport> continuation) mutable {
        if (auto self = weakSelf.lock()) {
            self->beginRequest(std::move(continuation), std::move(framed), timeout);
        } else {
            continuation.resumeThrowing(HIDError::closed());
        }
    };
    auto reply = co_await withCheckedContinuation<HIDReport>(std::move(start));
    co_return reply;
}

void IOKitHIDDeviceHandle::beginRequest(CheckedContinuation<HIDReport> continuation, std::optional<HIDReport> framed,
                                        std::optional<Duration> timeout) {
    uint64_t request = 0;
    {
        std::unique_lock lock(lock_);
        if (isClosed_) {
            lock.unlock();
            continuation.resumeThrowing(HIDError::closed());
            return;
        }
        if (circuitOpenUntil_ && clock_->now() < *circuitOpenUntil_) {
            lock.unlock();
            continuation.resumeThrowing(HIDError::circuitOpen());
            return;
        }
        circuitOpenUntil_.reset(); // an expired cool-down ends here; the count stays
        if (pendingContinuation_) {
            lock.unlock();
            continuation.resumeThrowing(HIDError::alreadyResumed());
            return;
        }
        if (!framed) {
            lock.unlock();
            continuation.resumeThrowing(HIDError::reportSendFailed(kIOReturnBadArgument));
            return;
        }
        pendingContinuation_ = std::move(continuation);
        if (carriesSoftwareID(*framed)) {
            // The kernel's own HID++ requests use software id 1 and their replies reach every
            // reader, so each of ours gets a fresh id: neither those nor a late reply to an
            // earlier request of ours can pass for the reply.
            auto& functionByte = (*framed)[3];
            functionByte = static_cast<uint8_t>((functionByte & 0xF0) | nextSoftwareID_);
            nextSoftwareID_ = nextSoftwareID_ == lastSoftwareID ? firstSoftwareID : nextSoftwareID_ + 1;
        }
        pendingRequest_ = *framed;
        pendingCountsAgainstCircuitBreaker_ = !timeout.has_value();
        request = pendingRequestNumber_ = ++lastRequestNumber_;
    }

    std::weak_ptr<IOKitHIDDeviceHandle> weakSelf = weak_from_this();
    auto timer = clock_->scheduleAfter(timeout.value_or(responseTimeout), [weakSelf, request] {
        if (auto self = weakSelf.lock()) self->handleResponseTimeout(request);
    });
    {
        std::lock_guard lock(lock_);
        if (pendingContinuation_ && pendingRequestNumber_ == request) timeoutWorkItem_ = timer;
    }

    // A wedged receiver can block a write for seconds: it runs on the HID thread, never on the
    // sender's executor, and the sender awaits its outcome with the reply.
    auto write = [weakSelf, request, report = std::move(*framed)] {
        if (auto self = weakSelf.lock()) self->writeRequest(request, report);
    };
    asio::post(runLoop_->executor(), std::move(write));
}

void IOKitHIDDeviceHandle::writeRequest(uint64_t request, const HIDReport& report) {
    {
        // A request that ended (closed, timed out) before its turn is not written any more.
        std::lock_guard lock(lock_);
        if (!pendingContinuation_ || pendingRequestNumber_ != request) return;
    }
    auto result = device_->setOutputReport(report);
    if (result == kIOReturnSuccess) return;
    TimerToken taken;
    {
        std::lock_guard lock(lock_);
        if (pendingRequestNumber_ == request) taken = std::exchange(timeoutWorkItem_, TimerToken());
    }
    taken.cancel();
    completePendingRequest(request, std::make_exception_ptr(HIDError::reportSendFailed(std::move(result))));
}

void IOKitHIDDeviceHandle::handleResponseTimeout(uint64_t request) {
    {
        std::lock_guard lock(lock_);
        // A time-out that fires as its own request completes must not fail the next one.
        if (!pendingContinuation_ || pendingRequestNumber_ != request) return;
        const bool counted = pendingCountsAgainstCircuitBreaker_;
        pendingCountsAgainstCircuitBreaker_ = false;
        pendingRequest_.reset();
        timeoutWorkItem_ = TimerToken();
        if (counted) {
            ++consecutiveTimeouts_;
            if (consecutiveTimeouts_ >= circuitBreakerThreshold)
                circuitOpenUntil_ = clock_->now() + circuitBreakerCooldown;
        }
    }
    completePendingRequest(request, std::make_exception_ptr(HIDError::timeout()));
}

void IOKitHIDDeviceHandle::completePendingRequest(uint64_t request, Outcome outcome) {
    std::optional<CheckedContinuation<HIDReport>> continuation;
    {
        std::lock_guard lock(lock_);
        if (!pendingContinuation_ || pendingRequestNumber_ != request) return;
        continuation = std::move(pendingContinuation_);
        pendingContinuation_.reset();
        pendingRequest_.reset();
        pendingCountsAgainstCircuitBreaker_ = false;
    }
    if (auto* reply = std::get_if<HIDReport>(&outcome)) {
        continuation->resume(std::move(*reply));
    } else {
        // Handed over, not copied: the waiter's thread then holds the only reference, and the error
        // is freed where it is read rather than here, after the waiter may already have read it.
        continuation->resumeThrowing(std::move(std::get<std::exception_ptr>(outcome)));
    }
}

void IOKitHIDDeviceHandle::inputReportCallback(const std::shared_ptr<InputReportCallbackContext>& context,
                                               IOReturn result, std::span<const uint8_t> report) {
    if (result != kIOReturnSuccess || !context || report.empty()) return;
    std::shared_ptr<IOKitHIDDeviceHandle> handle;
    {
        std::lock_guard lock(context->lock);
        handle = context->handle.lock();
    }
    if (!handle) return;
    if (!HIDReportFramingRules::accepts(handle->framing_, report[0])) return;
    handle->handleInputReport(report.first(std::min(report.size(), reportBufferSize)));
}

void IOKitHIDDeviceHandle::handleInputReport(std::span<const uint8_t> bytes) {
    // The one copy of the report: every stream shares it.
    const HIDInputReport report(bytes);
    uint64_t requestNumber = 0;
    bool answers = false;
    {
        // The subscribers are copied into a buffer kept for the purpose (no allocation per report)
        // and handed the report outside the lock.
        std::lock_guard lock(lock_);
        if (isClosed_) return;
        for (const auto& [key, subscription] : inputReportContinuations_)
            fanOutBuffer_.push_back(subscription.continuation);
        // A receiver answers a long request for an empty or unreachable slot with a short HID++ 1.0
        // error; taking it spares a time-out per slot and keeps a sleeping mouse from tripping the breaker.
        if (pendingContinuation_ && pendingRequest_) {
            answers = HIDReportResponsePolicy::matches(pendingRequest_, bytes, true);
            requestNumber = pendingRequestNumber_;
        }
    }
    for (const auto& subscriber : fanOutBuffer_) subscriber.yield(report);
    fanOutBuffer_.clear(); // keeps no stream alive
    if (!answers) return;

    TimerToken timer;
    {
        std::lock_guard lock(lock_);
        if (pendingRequestNumber_ != requestNumber || !pendingContinuation_) return;
        timer = std::exchange(timeoutWorkItem_, TimerToken());
        consecutiveTimeouts_ = 0;
        circuitOpenUntil_.reset();
    }
    timer.cancel();
    completePendingRequest(requestNumber, HIDReport(bytes.begin(), bytes.end()));
}

HIDInputReportStream IOKitHIDDeviceHandle::inputReports() { return inputReports(unscopedSubscriptionScope_); }

HIDInputReportStream IOKitHIDDeviceHandle::inputReports(Scope scope) {
    auto [stream, continuation] = HIDInputReportStream::make(StreamBuffering::newest(inputStreamLimit));
    uint64_t key = 0;
    {
        // The closed check and the store are one step, so a close in between cannot leave a
        // stream that never ends.
        std::lock_guard lock(lock_);
        if (!isClosed_) {
            key = nextStreamKey_++;
            inputReportContinuations_.emplace(key, InputReportSubscription{scope, continuation});
        }
    }
    if (key == 0) {
        continuation.finish();
        return std::move(stream);
    }
    std::weak_ptr<IOKitHIDDeviceHandle> weakSelf = weak_from_this();
    continuation.setOnTermination([weakSelf, key](StreamTermination) {
        auto self = weakSelf.lock();
        if (!self) return;
        std::optional<InputReportSubscription> removed;
        {
            std::lock_guard lock(self->lock_);
            auto found = self->inputReportContinuations_.find(key);
            if (found == self->inputReportContinuations_.end()) return;
            removed.emplace(std::move(found->second));
            self->inputReportContinuations_.erase(found);
        }
        // `removed` holds a producer of the ending stream: let it go outside the lock.
    });
    return std::move(stream);
}

void IOKitHIDDeviceHandle::finishInputReports(Scope scope) {
    std::vector<InputReportSubscription> finishing;
    {
        std::lock_guard lock(lock_);
        for (auto it = inputReportContinuations_.begin(); it != inputReportContinuations_.end();) {
            if (it->second.scope == scope) {
                finishing.push_back(std::move(it->second));
                it = inputReportContinuations_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& subscription : finishing) subscription.continuation.finish();
}

void IOKitHIDDeviceHandle::close() {
    std::optional<CheckedContinuation<HIDReport>> waiting;
    std::map<uint64_t, InputReportSubscription> subscriptions;
    TimerToken timer;
    std::shared_ptr<InputReportCallbackContext> context;
    {
        std::lock_guard lock(lock_);
        if (isClosed_) return;
        isClosed_ = true;
        waiting = std::move(pendingContinuation_);
        pendingContinuation_.reset();
        pendingRequest_.reset();
        pendingCountsAgainstCircuitBreaker_ = false;
        subscriptions.swap(inputReportContinuations_);
        timer = std::exchange(timeoutWorkItem_, TimerToken());
        context = callbackContext_;
    }
    if (context) {
        std::lock_guard lock(context->lock);
        context->handle.reset();
    }
    timer.cancel();
    if (waiting) waiting->resumeThrowing(HIDError::closed());
    for (const auto& [key, subscription] : subscriptions) subscription.continuation.finish();

    device_->registerInputReportCallback(reportBufferSize, nullptr);
    device_->unschedule(*runLoop_);
    device_->close();
}

} // namespace korvel
