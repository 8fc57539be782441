#pragma once

#include "concurrency/CheckedContinuation.h"
#include "concurrency/Clock.h"
#include "hid/HIDDeviceHandle.h"
#include "hid/HIDReportFraming.h"
#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/HIDSystemDevice.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace korvel {

// The device handle over one opened system HID device. At most one outstanding request; a
// time-out per request; a circuit breaker that pauses the device after repeated default
// time-outs; input reports fanned out to every stream.
class IOKitHIDDeviceHandle final : public HIDScopedInputReportHandle,
                                   public std::enable_shared_from_this<IOKitHIDDeviceHandle> {
public:
    static constexpr Duration responseTimeout = std::chrono::milliseconds(2500);
    static constexpr int circuitBreakerThreshold = 2;
    static constexpr Duration circuitBreakerCooldown = std::chrono::seconds(30);
    static constexpr std::size_t reportBufferSize = 64;
    static constexpr std::size_t inputStreamLimit = 128;
    // HID++ 2.0 requests rotate through these (0 marks notifications, 1 is the kernel driver's).
    static constexpr uint8_t firstSoftwareID = 2;
    static constexpr uint8_t lastSoftwareID = 15;

    // The device must be open already. `clock` keeps counting while the system sleeps (the
    // breaker's cool-down is real time) and runs the time-outs.
    static std::shared_ptr<IOKitHIDDeviceHandle> create(std::shared_ptr<HIDSystemDevice> device,
                                                        std::shared_ptr<HIDRunLoop> runLoop, HIDReportFraming framing,
                                                        std::shared_ptr<Clock> clock);

    ~IOKitHIDDeviceHandle() override;

    using HIDDeviceHandle::sendReport;
    asio::awaitable<HIDReport> sendReport(HIDReport report, std::optional<Duration> timeout) override;

    HIDInputReportStream inputReports() override;
    HIDInputReportStream inputReports(Scope scope) override;
    void finishInputReports(Scope scope) override;
    void close() override;

    HIDReportFraming framing() const { return framing_; }

private:
    struct InputReportCallbackContext {
        std::mutex lock;
        std::weak_ptr<IOKitHIDDeviceHandle> handle;
    };
    struct InputReportSubscription {
        Scope scope;
        HIDInputReportStream::Continuation continuation;
    };
    using Outcome = std::variant<HIDReport, std::exception_ptr>;

    IOKitHIDDeviceHandle(std::shared_ptr<HIDSystemDevice> device, std::shared_ptr<HIDRunLoop> runLoop,
                         HIDReportFraming framing, std::shared_ptr<Clock> clock);

    void beginRequest(CheckedContinuation<HIDReport> continuation, std::optional<HIDReport> framed,
                      std::optional<Duration> timeout);
    // On the HID thread.
    void writeRequest(uint64_t request, const HIDReport& report);
    void handleResponseTimeout(uint64_t request);
    // Completes the outstanding request when it is still `request`.
    void completePendingRequest(uint64_t request, Outcome outcome);
    // On the HID thread.
    void handleInputReport(std::span<const uint8_t> bytes);

    static void inputReportCallback(const std::shared_ptr<InputReportCallbackContext>& context, IOReturn result,
                                    std::span<const uint8_t> report);

    const std::shared_ptr<HIDSystemDevice> device_;
    const std::shared_ptr<HIDRunLoop> runLoop_;
    const HIDReportFraming framing_;
    const Scope unscopedSubscriptionScope_;
    const std::shared_ptr<Clock> clock_;

    std::mutex lock_;
    std::optional<CheckedContinuation<HIDReport>> pendingContinuation_;
    std::optional<HIDReport> pendingRequest_;
    bool pendingCountsAgainstCircuitBreaker_ = false;
    uint64_t pendingRequestNumber_ = 0; // ties a time-out to the request that scheduled it
    uint64_t lastRequestNumber_ = 0;
    uint8_t nextSoftwareID_ = firstSoftwareID;
    TimerToken timeoutWorkItem_;
    bool isClosed_ = false;
    std::map<uint64_t, InputReportSubscription> inputReportContinuations_;
    uint64_t nextStreamKey_ = 1;
    std::shared_ptr<InputReportCallbackContext> callbackContext_;
    std::vector<HIDInputReportStream::Continuation> fanOutBuffer_; // HID thread only
    int consecutiveTimeouts_ = 0;
    std::optional<Instant> circuitOpenUntil_;
};

} // namespace korvel
