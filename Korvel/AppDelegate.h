/*
 * Declares the headless application delegate. It holds the app state, observability client,
 * start-up clock and instant, notification service and main executor, along with
 * readiness-telemetry flags, spans and timer handles and the low-battery flag. It can only be
 * created through make, as a shared_ptr, so timers can hold weak references to it. Each observable
 * value has a Field tag: observers registered with observe receive the tag of whatever changed and
 * read the new value through the matching getter. Readiness and low-battery work are defined in
 * their own source files, and spawn is the private way to start coroutines on the main executor.
 */
#pragma once

#include "Korvel/ChangeNotifier.h"
#include "KorvelObservability/KorvelPerformanceSpan.h"
#include "concurrency/Clock.h"
#include "concurrency/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

// Forward declarations are enough here because the header only stores these types behind
// shared_ptr.
class AppState;
class NotificationService;
class ObservabilityClient;

// The application's delegate: it owns the one application state and the shell's start-up,
// readiness and low-battery state. Headless; the Qt program drives it on the main thread.
// (The start-up and quit sequences, the status item, the popover and the windows join it with the
// rest of the shell.)
class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
public:
    // One tag per observable value; ChangeNotifier passes only the tag to each observer, so a new
    // stored field that observers should see needs its own tag here.
    enum class Field {
        appState,
        hasShownLowBatteryNotification,
        didCaptureDeviceDiscovery,
        didCaptureFirstDeviceData,
        didCaptureDeviceCapabilities,
        didCaptureDeviceDiscoveryTimeout,
        didCaptureFirstDeviceDataTimeout,
        didCaptureDeviceCapabilitiesTimeout,
        lastObservedConnectionState,
        deviceDiscoverySpan,
        deviceFirstDataSpan,
        deviceCapabilitiesSpan,
        deviceReadinessTimeoutTask,
        deviceReadinessSpanDeadlineTask,
    };

    using TaskHandle = korvel::TaskHandle<void>;

    // Everything the delegate depends on, handed to make once; observability, startupClock and
    // notificationService must be non-null or make throws std::invalid_argument.
    struct Environment {
        // make does not check this executor; spawn hands whatever is stored to spawnTaskLater.
        asio::any_io_executor mainExecutor;
        std::shared_ptr<ObservabilityClient> observability;
        // Continuous in the program (keeps counting through sleep); must outlive the delegate.
        Clock* startupClock = nullptr;
        std::shared_ptr<NotificationService> notificationService;
    };

    // Takes the start-up instant from the clock.
    static std::shared_ptr<AppDelegate> make(Environment environment);

    // Copying is deleted; the delegate is only shared through the shared_ptr that make returns.
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;
    ~AppDelegate();

    // Observers are given only the Field tag, not the new value; [[nodiscard]] warns when the
    // returned Subscription is dropped at the call site.
    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    // Empty until setAppState is called, because make never sets it; callers must check before
    // use.
    const std::shared_ptr<AppState>& appState() const { return appState_; }
    void setAppState(std::shared_ptr<AppState> state);
    const std::shared_ptr<ObservabilityClient>& observability() const { return observability_; }
    // Dereferences the stored pointer; make has already rejected a null clock, so this holds as
    // long as the clock outlives the delegate.
    Clock& startupClock() const { return *startupClock_; }
    Instant startupStartedAt() const { return startupStartedAt_; }
    const std::shared_ptr<NotificationService>& notificationService() const { return notificationService_; }
    const asio::any_io_executor& mainExecutor() const { return mainExecutor_; }

    // Readiness telemetry (AppDelegateReadiness.cpp).
    bool didCaptureDeviceDiscovery() const { return didCaptureDeviceDiscovery_; }
    bool didCaptureFirstDeviceData() const { return didCaptureFirstDeviceData_; }
    bool didCaptureDeviceCapabilities() const { return didCaptureDeviceCapabilities_; }
    bool didCaptureDeviceDiscoveryTimeout() const { return didCaptureDeviceDiscoveryTimeout_; }
    bool didCaptureFirstDeviceDataTimeout() const { return didCaptureFirstDeviceDataTimeout_; }
    bool didCaptureDeviceCapabilitiesTimeout() const { return didCaptureDeviceCapabilitiesTimeout_; }
    const std::optional<bool>& lastObservedConnectionState() const { return lastObservedConnectionState_; }
    const std::optional<KorvelPerformanceSpan>& deviceDiscoverySpan() const { return deviceDiscoverySpan_; }
    const std::optional<KorvelPerformanceSpan>& deviceFirstDataSpan() const { return deviceFirstDataSpan_; }
    const std::optional<KorvelPerformanceSpan>& deviceCapabilitiesSpan() const { return deviceCapabilitiesSpan_; }
    const std::optional<TaskHandle>& deviceReadinessTimeoutTask() const { return deviceReadinessTimeoutTask_; }
    const std::optional<TaskHandle>& deviceReadinessSpanDeadlineTask() const {
        return deviceReadinessSpanDeadlineTask_;
    }
    // Start-up opens the three stage spans before it builds the application state.
    void openDeviceReadinessSpans();
    void startDeviceReadinessTracking();
    void recordDeviceObservation();
    void captureDeviceDiscovery(const std::string& connectionCategory);
    void captureFirstDeviceData(const std::string& connectionCategory);
    void captureDeviceCapabilities(const std::string& capabilityBucket);
    void captureReadinessTimeouts();
    void finishReadinessSpansAtDeadline();
    std::string deviceConnectionCategory() const;
    std::string deviceCapabilityBucket() const;

    // Low-battery alert (AppDelegateLowBattery.cpp).
    bool hasShownLowBatteryNotification() const { return hasShownLowBatteryNotification_; }
    void presentLowBatteryNotificationIfNeeded();

private:
    // Private so the only way to build one is make, which yields the shared_ptr that
    // shared_from_this and weak references depend on.
    AppDelegate() = default;

    // Spawns `body` on the main executor; it starts on a later turn, never inside this call.
    TaskHandle spawn(asio::awaitable<void> body);

    // Private steps of the readiness telemetry: declared here.
    enum class ReadinessStage { discovery, firstData, capabilities };
    // Picks which timer a readinessTimer helper reads, starts, stops or replaces; there are
    // exactly two.
    enum class ReadinessTimer { probeTimeout, spanDeadline };
    struct ReadinessStageSlots;
    ReadinessStageSlots readinessStageSlots(ReadinessStage stage);
    void captureReadinessStage(ReadinessStage stage, const std::string& value);
    void captureReadinessEvent(const ReadinessStageSlots& slots, const char* outcome, const std::string& value);
    void startReadinessTimer(ReadinessTimer timer, Duration delay);
    void stopReadinessTimer(ReadinessTimer timer);
    std::optional<TaskHandle>& readinessTimerTask(ReadinessTimer timer);
    void setReadinessTimerTask(ReadinessTimer timer, std::optional<TaskHandle> handle);
    // Static and given a weak_ptr, so a pending timer does not keep the delegate alive; the clock
    // is taken by reference and must outlive the timer.
    static asio::awaitable<void> runReadinessTimer(std::weak_ptr<AppDelegate> weak, Clock& clock, Duration delay,
                                                   ReadinessTimer timer);
    int64_t millisecondsSinceStartup() const;
    // Private steps of the low-battery alert: declared here.

    ChangeNotifier<Field> changes_;
    // Moved in from the environment by make; every task from spawn is started on it.
    asio::any_io_executor mainExecutor_;
    // Source of TaskHandle identities; starts at 0 and is incremented before use.
    uint64_t nextTaskIdentity_ = 0;
    std::shared_ptr<AppState> appState_;
    std::shared_ptr<ObservabilityClient> observability_;
    // Not owned; Environment requires the clock to outlive the delegate.
    Clock* startupClock_ = nullptr;
    // Captured once in make from startupClock_, when the delegate is created.
    Instant startupStartedAt_{};
    std::shared_ptr<NotificationService> notificationService_;

    // Readiness.
    bool didCaptureDeviceDiscovery_ = false;
    bool didCaptureFirstDeviceData_ = false;
    bool didCaptureDeviceCapabilities_ = false;
    bool didCaptureDeviceDiscoveryTimeout_ = false;
    bool didCaptureFirstDeviceDataTimeout_ = false;
    bool didCaptureDeviceCapabilitiesTimeout_ = false;
    // Empty until a connection state is recorded, which keeps "not seen yet" apart from a seen
    // false.
    std::optional<bool> lastObservedConnectionState_;
    std::optional<KorvelPerformanceSpan> deviceDiscoverySpan_;
    std::optional<KorvelPerformanceSpan> deviceFirstDataSpan_;
    std::optional<KorvelPerformanceSpan> deviceCapabilitiesSpan_;
    // Each is empty when no timer of that kind is held.
    std::optional<TaskHandle> deviceReadinessTimeoutTask_;
    std::optional<TaskHandle> deviceReadinessSpanDeadlineTask_;

    // Low battery.
    bool hasShownLowBatteryNotification_ = false;
};

} // namespace korvel
