/*
 * Keeps the runtime's telemetry current and paces it after failures. A loop on the strand sleeps
 * for the back-off interval and then refreshes. A refresh the user asks for first resets the
 * receiver recovery's pacing. Each refresh checks input-monitoring permission, recovers receiver
 * features, takes an operation context and reads a snapshot through RefreshDeviceUseCase; it drops
 * the result if the context went stale meanwhile. A snapshot is merged field by field through
 * range filters and clears the error and the back-off. A failure that is not a cancellation
 * records a diagnostic and the error text, and from the threshold on it lengthens the interval.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/ErrorClassName.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "KorvelServices/DeviceError.h"
#include "KorvelServices/TelemetryDiagnosticSample.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"
#include "features/RefreshDeviceUseCase.h"
#include "hid/ExceptionText.h"
#include "hid/HIDPermissions.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

namespace korvel {

namespace telemetry_refresh {

// DPI readings are accepted from 50 to 25600 in steps of 50: 1600 passes, while 1625 fails because
// 1625 % 50 = 25.
constexpr int64_t minimumDPI = 50;
constexpr int64_t maximumDPI = 25600;
constexpr int64_t dpiStep = 50;
// Only these exact polling rates in Hz are accepted; anything between them, such as 1500, is
// rejected.
constexpr std::array<int64_t, 7> acceptedPollingRates = {125, 250, 500, 1000, 2000, 4000, 8000};
// Sleep length used once the runtime can no longer be locked; the loop then keeps waiting in
// 60-second steps until its task is cancelled.
constexpr int64_t secondsWithoutRuntime = 60;

bool isAcceptedDPI(int64_t value) { return value >= minimumDPI && value <= maximumDPI && value % dpiStep == 0; }

bool isAcceptedPollingRate(int64_t value) {
    // Exact match against the list, so the order of the list does not matter.
    return std::find(acceptedPollingRates.begin(), acceptedPollingRates.end(), value) != acceptedPollingRates.end();
}

// The stored value after a reading: an accepted reading replaces it; a rejected one keeps it and
// is listed unless it equals what is stored.
void mergeReading(std::optional<int64_t>& stored, const std::optional<int>& reading, bool (*accepts)(int64_t),
                  const char* rejection, std::vector<std::string>& failures) {
    // An absent reading leaves the stored value alone and lists no failure.
    if (!reading) return;
    const int64_t value = *reading;
    if (accepts(value)) {
        stored = value;
    } else if (stored != value) {
        failures.emplace_back(rejection);
    }
}

// Tells a cancellation from other failures by rethrowing the captured exception and catching it by
// type; any other exception yields false.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace telemetry_refresh

// Readings are always cleared; capabilities, feature contexts, mappings and recovery counters are
// cleared only when includingCapabilities is set.
void DeviceRuntime::clearTelemetryState(bool includingCapabilities) {
    batteryPercent_.reset();
    batteryStatus_.reset();
    currentDPI_.reset();
    defaultDPI_.reset();
    pollingRateHz_.reset();
    wheelMode_.reset();
    wheelModeThreshold_.reset();
    hiResScrollEnabled_.reset();
    scrollInverted_.reset();
    // A plain reading reset stops here and keeps the feature generation, so contexts taken earlier
    // stay valid.
    if (!includingCapabilities) return;
    dpiList_.reset();
    cpiManager_.reset();
    pollingRateList_.reset();
    wheelModeList_.reset();
    supportedPollingMask_ = 0;
    supportedPollingFeatureID_.reset();
    // Every context taken before now is stale.
    advanceFeatureGeneration();
    buttonMappings_.clear();
    capabilityAnswers_.clear();
    resetCapabilityRetry();
    // The capabilities are gone, so the recovery may count afresh; a running back-off stays.
    lastReceiverFeatureRecoveryAttempt_.reset();
    receiverFeatureRecoveryFailureCount_ = 0;
}

void DeviceRuntime::startPeriodicRefresh() {
    // Cancels any earlier loop first, so at most one refresh loop runs per runtime.
    cancelPeriodicRefresh();
    auto loop = runPeriodicRefresh(weak_from_this(), continuousClock_);
    // Spawned on the strand, so the loop's reads and writes of runtime state are serialised with
    // the other work on that strand.
    refreshTask_ = spawnTask(asio::any_io_executor(strand_), std::move(loop));
}

void DeviceRuntime::cancelPeriodicRefresh() {
    // Safe to call with no task; it also drops the handle so a later start begins clean.
    if (refreshTask_) refreshTask_->cancel();
    refreshTask_.reset();
}

// The runtime is held only across one refresh; between refreshes the loop keeps nothing alive and
// costs one timer.
asio::awaitable<void> DeviceRuntime::runPeriodicRefresh(std::weak_ptr<DeviceRuntime> weakSelf,
                                                        std::shared_ptr<Clock> clock) {
    for (;;) {
        // Cancellation is checked before the sleep, after it and after each refresh, so a
        // cancelled loop never starts another refresh.
        const bool cancelledBeforeSleep = co_await isTaskCancelled();
        if (cancelledBeforeSleep) break;
        int64_t interval = telemetry_refresh::secondsWithoutRuntime;
        // The interval is read afresh on each pass, so a back-off changed by the last refresh
        // applies to the next sleep.
        if (auto self = weakSelf.lock()) interval = self->backoff_.currentIntervalSeconds;
        bool interrupted = false;
        try {
            // A cancellation during the sleep surfaces as CancellationError and ends the loop
            // instead of propagating.
            co_await sleepFor(*clock, std::chrono::seconds(interval));
        } catch (const CancellationError&) {
            interrupted = true;
        }
        if (interrupted) break;
        const bool cancelledAfterSleep = co_await isTaskCancelled();
        if (cancelledAfterSleep) break;
        // The strong reference lives only for this block, so a released runtime ends the refreshes
        // without the loop keeping it alive.
        if (auto self = weakSelf.lock()) {
            co_await self->refreshTelemetry();
            const bool cancelledDuringRefresh = co_await isTaskCancelled();
            if (cancelledDuringRefresh) break;
            // A capability list lost at the adoption is read again here too: a target reached
            // directly has no receiver pass to do it.
            self->retryMissingCapabilitiesIfDue();
        }
    }
    co_return;
}

asio::awaitable<void> DeviceRuntime::refreshTelemetryNow() {
    // A strong reference goes into the operation, so the runtime outlives the hop onto the strand
    // and the refresh itself.
    auto operation = refreshTelemetryNowOnRuntime(shared_from_this());
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::refreshTelemetryNowOnRuntime(std::shared_ptr<DeviceRuntime> self) {
    // The user asked: the recovery may probe again at once. One running now keeps its mark.
    self->lastReceiverFeatureRecoveryAttempt_.reset();
    self->receiverFeatureRecoveryFailureCount_ = 0;
    // The back-off deadline goes too, so the recovery inside refreshTelemetry may probe on this
    // very call.
    self->receiverFeatureRecoveryBackoffUntil_.reset();
    co_await self->refreshTelemetry();
    co_return;
}

asio::awaitable<void> DeviceRuntime::refreshTelemetry() {
    using namespace telemetry_refresh;
    const auto permission = HIDPermissions::inputMonitoringState(*accessChecker_);
    // Without granted permission everything, capabilities included, is cleared; denied gets the
    // input-monitoring message, and any other state is reported as no device connected.
    if (permission != HIDPermissions::InputMonitoringState::granted) {
        clearTelemetryState(true);
        runtimeError_ = permission == HIDPermissions::InputMonitoringState::denied
                            ? RuntimeErrorMessages::inputMonitoringNotEnabled()
                            : RuntimeErrorMessages::noDeviceConnected;
        recordTelemetryFailureDiagnostic(*runtimeError_, std::nullopt);
        co_return;
    }

    // The recovery runs before the context is taken, so a feature table it rebuilds is already in
    // that context.
    const auto recovery = co_await recoverReceiverFeatures();

    std::optional<DeviceOperationContext> context;
    if (deviceHandle_) context = makeOperationContext();
    // With no handle or no valid context the refresh ends quietly and leaves the error text as it
    // was.
    if (!context) co_return;

    std::vector<int> dpiList;
    if (dpiList_) {
        // The stored DPI list is narrowed to int for the use case.
        for (const auto value : *dpiList_) dpiList.push_back(static_cast<int>(value));
    }
    std::optional<int> pairingInterval;
    if (target_.activePairingInfo) pairingInterval = target_.activePairingInfo->pollingIntervalMilliseconds;

    // The handle lives in the context, which outlives the use case's inline awaits.
    std::optional<DeviceSnapshot> snapshot;
    // The failure is kept rather than thrown, so the staleness check below runs first whatever the
    // read did.
    std::exception_ptr failure;
    try {
        RefreshDeviceUseCase useCase;
        auto read =
            useCase.execute(*context->handle, context->deviceIndex, context->featureIndexCache, std::move(dpiList),
                            context->supportedPollingMask, pairingInterval, *continuousClock_);
        snapshot.emplace(co_await std::move(read));
    } catch (...) {
        failure = std::current_exception();
    }

    bool current = true;
    try {
        // Only a DeviceError from this check means the target changed; any other exception
        // propagates out of the refresh.
        ensureOperationContextCurrent(*context);
    } catch (const DeviceError&) {
        current = false;
    }
    // A read of a target that is gone leaves no trace.
    if (!current) co_return;

    if (snapshot) {
        // The recovery's own text outlives this refresh's merge: the table is still incomplete.
        const bool keepRecoveryMessage =
            recovery.setIncompleteMessage && runtimeError_ == receiverFeatureRecoveryIncompleteMessage;
        auto failures = mergeTelemetryRefresh(*snapshot);
        recordTelemetryDiagnostic(*snapshot, failures);
        recordTelemetrySuccess();
        if (keepRecoveryMessage) runtimeError_ = receiverFeatureRecoveryIncompleteMessage;
        co_return;
    }

    // A cancelled refresh (a restarted loop, a caller's limit) is no failure of the device.
    const bool cancelled = co_await isTaskCancelled();
    // Cancellation is checked on the task and on the captured exception, since either can end the
    // read.
    if (cancelled || isCancellation(failure)) co_return;
    recordTelemetryFailureDiagnostic(appendingInputMonitoringHint(exceptionText(failure, "unknown error")),
                                     errorClassName(failure));
    // The diagnostic and the failure record both carry the input-monitoring hint added to the
    // exception text.
    recordTelemetryFailure(failure);
    co_return;
}

std::vector<std::string> DeviceRuntime::mergeTelemetryRefresh(const DeviceSnapshot& snapshot) {
    using namespace telemetry_refresh;
    // The snapshot's own partial failures come first in the list, and rejected readings are added
    // after them.
    std::vector<std::string> failures = snapshot.partialFailures;

    std::optional<int64_t> batteryReading;
    if (snapshot.batteryPercent) batteryReading = *snapshot.batteryPercent;
    const auto battery = filterBatteryReading(batteryPercent_, batteryReading, snapshot.batteryStatus);
    // A battery reading is listed as rejected whenever the filter kept some other value, including
    // the previous one.
    if (batteryReading && battery != batteryReading) failures.emplace_back(TelemetryDiagnosticSample::batteryRejected);
    batteryPercent_ = battery;
    // A missing status keeps the last known status rather than clearing it.
    if (snapshot.batteryStatus) batteryStatus_ = snapshot.batteryStatus;

    mergeReading(currentDPI_, snapshot.currentDPI, &isAcceptedDPI, TelemetryDiagnosticSample::dpiRejected, failures);
    mergeReading(defaultDPI_, snapshot.defaultDPI, &isAcceptedDPI, TelemetryDiagnosticSample::defaultDPIRejected,
                 failures);
    mergeReading(pollingRateHz_, snapshot.pollingRateHz, &isAcceptedPollingRate,
                 TelemetryDiagnosticSample::pollingRateRejected, failures);

    if (!failures.empty()) logger_.error("Partial telemetry refresh: {}", fmt::join(failures, "; "));

    // The error is cleared only for a connected target with a feature table; otherwise an existing
    // error stays, or a no-features message is set using the transport's product ID, then the
    // target's, else 0.
    if (target_.isConnected && !target_.featureIndexCache.empty()) {
        runtimeError_.reset();
    } else if (!runtimeError_) {
        runtimeError_ =
            receiverNoFeaturesMessage(target_.activeTransportProductID.value_or(target_.productID.value_or(0)));
    }
    return failures;
}

// Range, first reading, invalidBattery and small changes are checked in that order. Previous 80
// and reading 20 while discharging is a drop of 60, so 80 is kept; with any other present status
// the 20 is taken.
std::optional<int64_t> DeviceRuntime::filterBatteryReading(std::optional<int64_t> previous,
                                                           std::optional<int64_t> reading,
                                                           std::optional<BatteryStatus> status) {
    // A missing reading or one outside 0 to 100 keeps the previous value, which may itself be
    // empty.
    if (!reading || *reading > 100 || *reading < 0) return previous;
    if (!previous) return reading;
    if (status == BatteryStatus::invalidBattery) return reading;
    // A sudden zero is a misread unless the device itself reports a fault.
    if (*reading == 0 && *previous >= 20 && status != BatteryStatus::thermalError) return previous;
    // Any rise gives a negative difference and is always taken, as is any drop under 50 points.
    if (*previous - *reading < 50) return reading;
    // A drop of 50 points or more is believed only from a charging-side or error state.
    if (!status || status == BatteryStatus::discharging) return previous;
    return reading;
}

void DeviceRuntime::recordTelemetrySuccess() {
    // A target without a connection or a feature table is not a success, so the error and the
    // back-off stay as they are.
    if (!target_.isConnected || target_.featureIndexCache.empty()) return;
    runtimeError_.reset();
    // The interval is put back to base even when the error count is already zero, so a raised
    // interval never lingers.
    if (backoff_.consecutiveErrors > 0 || backoff_.currentIntervalSeconds != backoff_.baseSeconds) {
        logger_.info("Telemetry recovered after {} failures", backoff_.consecutiveErrors);
        backoff_.consecutiveErrors = 0;
        backoff_.currentIntervalSeconds = backoff_.baseSeconds;
    }
}

void DeviceRuntime::recordTelemetryFailure(const std::exception_ptr& error) {
    backoff_.consecutiveErrors += 1;
    // Below the threshold the interval stays; from it on each failure multiplies it, capped at
    // maxSeconds. With, say, threshold 3, multiplier 2 and base 60, the third failure gives 120
    // and the fourth 240.
    const bool backingOff = backoff_.consecutiveErrors >= backoff_.threshold;
    if (backingOff) {
        backoff_.currentIntervalSeconds =
            std::min(backoff_.maxSeconds, backoff_.currentIntervalSeconds * backoff_.multiplier);
    }
    runtimeError_ = appendingInputMonitoringHint(exceptionText(error, "unknown error"));
    if (backingOff) {
        logger_.error("Telemetry failed; backoff={}s: {}", backoff_.currentIntervalSeconds, *runtimeError_);
    } else {
        logger_.error("Telemetry failed #{}: {}", backoff_.consecutiveErrors, *runtimeError_);
    }
}

} // namespace korvel
