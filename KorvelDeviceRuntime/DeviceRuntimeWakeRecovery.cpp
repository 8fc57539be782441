/*
 * Rebuilds the runtime's HID state after a system wake. recoverAfterSystemWake hops onto the
 * strand; beginWakeRecovery then records a baseline of the previous target, receiver, slot and
 * hashed transport identity. It advances the discovery generation so older contexts go stale, and
 * logs a started event. Then it runs a hard reset: stop adopted work, drop report gates and target
 * state, restart the HID manager while connection events are held, re-offer the current devices
 * with the preferred transport first, and wait until discovery settles. finishWakeRecovery records
 * a completed or failed event; a failure is rethrown only after that event.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/ErrorClassName.h"
#include "KorvelDeviceRuntime/WakeRecoveryMatchKey.h"
#include "KorvelServices/DeviceError.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "hidpp/HIDPPConstants.h"

#include <fmt/format.h>

#include <chrono>
#include <set>

namespace korvel {

namespace device_runtime_wake_recovery {

// Stage name written into every failed event.
constexpr const char* resetStage = "hardHIDLifecycleReset";
// A deviceIndex of 0xFF is treated as no slot; slotOf maps it to empty and passes every other
// index through.
constexpr uint8_t noSlot = 0xFF;

std::optional<uint8_t> slotOf(uint8_t deviceIndex) {
    if (deviceIndex == noSlot) return std::nullopt;
    return deviceIndex;
}

// Copies the baseline fields that started, completed and failed events share, so the three can be
// matched by generation.
WakeRecoveryLifecycleEvent eventOf(WakeRecoveryLifecycleEvent::Kind kind,
                                   const DeviceRuntime::WakeRecoveryBaseline& baseline,
                                   std::chrono::system_clock::time_point capturedAt) {
    WakeRecoveryLifecycleEvent event;
    event.kind = kind;
    event.capturedAt = capturedAt;
    event.generation = baseline.generation;
    event.previousTargetProductID = baseline.previousTargetProductID;
    event.previousReceiverProductID = baseline.previousReceiverProductID;
    event.previousSlot = baseline.previousSlot;
    event.transportIdentityHash = baseline.transportIdentityHash;
    return event;
}

// Takes a strong reference, so the runtime stays alive while the recovery runs on the strand.
asio::awaitable<WakeRecoveryResult> runWakeRecovery(std::shared_ptr<DeviceRuntime> runtime) {
    auto result = co_await runtime->beginWakeRecovery();
    co_return result;
}

} // namespace device_runtime_wake_recovery

namespace wake_recovery = device_runtime_wake_recovery;

const Logger& DeviceRuntime::wakeRecoveryLogger() {
    // Built once on first use and shared by every runtime.
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime.WakeRecovery"};
    return logger;
}

asio::awaitable<WakeRecoveryResult> DeviceRuntime::recoverAfterSystemWake() {
    // The hop onto the strand would start the body before the caller's cancellation reaches it.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) throw CancellationError();
    auto operation = wake_recovery::runWakeRecovery(shared_from_this());
    auto result = co_await runOn(strand_, std::move(operation));
    co_return result;
}

asio::awaitable<WakeRecoveryResult> DeviceRuntime::beginWakeRecovery() {
    const bool cancelledBefore = co_await isTaskCancelled();
    if (cancelledBefore) throw CancellationError();

    WakeRecoveryBaseline baseline;
    baseline.start = continuousClock_->now();
    baseline.previousTargetProductID = target_.productID;
    baseline.previousReceiverProductID = target_.activeTransportProductID;
    baseline.previousSlot = wake_recovery::slotOf(target_.deviceIndex);
    // The preferred identity is stored on the runtime for the adoption to read and cleared again
    // in beginWakeRecovery, whatever the outcome.
    const auto preferred = target_.activeTransportIdentity;
    baseline.transportIdentityHash = wakeTransportIdentityHash(preferred);
    wakeRecoveryPreferredTransportIdentity_ = preferred;
    // Every operation context taken before is stale from here on.
    advanceDiscoveryGeneration();
    // The generation is read after the advance, so the events carry the generation this recovery
    // owns.
    baseline.generation = discoveryGeneration_;
    invalidateTargetSession();

    auto started = wake_recovery::eventOf(WakeRecoveryLifecycleEvent::Kind::started, baseline, wallClock_());
    // The text is formatted before the event is moved into the log.
    const auto startedText = wakeRecoveryEventText(started);
    appendWakeRecoveryLifecycleEvent(std::move(started));
    wakeRecoveryLogger().notice("{}", startedText);

    // The failure is held back so the failed event is recorded before it reaches the caller.
    std::exception_ptr failure;
    try {
        co_await startHardHIDLifecycleReset(preferred);
    } catch (...) {
        failure = std::current_exception();
    }
    const bool cancelledDuring = co_await isTaskCancelled();
    // A cancellation that arrived without an exception still makes the recovery a failure.
    if (!failure && cancelledDuring) failure = std::make_exception_ptr(CancellationError());

    const auto finished = finishWakeRecovery(baseline, failure);
    wakeRecoveryPreferredTransportIdentity_.reset();
    const bool cancelledAfter = co_await isTaskCancelled();
    // Cancelled after finishing, any rediscovery it started is cancelled as well.
    if (cancelledAfter) cancelActiveRediscovery();
    if (failure) std::rethrow_exception(failure);
    co_return WakeRecoveryResult::fromCompletedEvent(finished);
}

asio::awaitable<void> DeviceRuntime::startHardHIDLifecycleReset(std::optional<std::string> preferred) {
    wakeRecoveryLogger().notice("Starting hard HID lifecycle reset after system wake");
    // The handle and the gates belong to HID objects the system may have replaced during sleep.
    stopAdoptedTargetWork();
    hidReportGatesByTransportID_.clear();
    resetTargetStateForWake();

    auto matching = makeReceiverDeviceMatches(HIDPPConstants::knownReceiverProductIDs());
    // Known receivers and Bluetooth HID++ devices are matched by the restarted manager.
    matching.push_back(bluetoothHIDPPDeviceMatch());

    co_await checkCancellation();
    startConnectionEventConsumer(false);
    co_await checkCancellation();
    // Taken before the restart, so a stop or another reset during it can be detected below.
    const int64_t resetGeneration = discoveryGeneration_;
    holdConnectionEvents();
    // The restart runs as blocking work through startBlocking, with connection events held until
    // it returns.
    auto restart = startBlocking([manager = hidManager_, matching] { manager->restart(matching); });
    std::exception_ptr restartFailure;
    try {
        co_await restart.value();
    } catch (...) {
        // Caught rather than left to propagate, so the held connection events are released even
        // when the restart fails.
        restartFailure = std::current_exception();
    }
    // The consumer resumes on a later turn, after the offers below: they run without suspending.
    releaseConnectionEvents();
    if (restartFailure) std::rethrow_exception(restartFailure);
    // A stop, or a newer reset, came while the manager restarted: theirs is the last word.
    if (discoveryGeneration_ != resetGeneration) throw DeviceError::operationSuperseded();

    // Current devices are ordered with the preferred transport first, so it is offered before the
    // others.
    const auto devices = devicesInReofferOrder(hidManager_->currentDevices(), preferred);
    std::vector<KnownDevice::Listing> listings;
    for (const auto& current : devices) {
        listings.push_back({static_cast<uint16_t>(current.productID), current.name, current.device});
    }
    // The known-device table is rebuilt from this listing before any device is offered.
    rebuildKnownDevices(listings);
    // The preference reaches the adoption through wakeRecoveryPreferredTransportIdentity_.
    for (const auto& current : devices) {
        co_await checkCancellation();
        handleDeviceConnected(current.productID, current.name, current.device, false, true, std::nullopt);
    }

    // Settled once the discovery runs have ended and the arrivals the restarted manager reported
    // from its own thread were handled without starting new ones.
    for (;;) {
        // Each pass records the generation so it can tell whether a new discovery run started
        // while it waited.
        const int64_t generation = discoveryGeneration_;
        std::vector<Task<void>> tasks;
        // The running tasks are copied, since discoveryTasks_ may change while this pass awaits
        // them.
        for (const auto& [device, record] : discoveryTasks_) tasks.push_back(record.task);
        co_await waitForDiscoveryTasks(tasks);
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) {
            cancelDiscoveryTasks(tasks);
            throw CancellationError();
        }
        const bool acknowledged = co_await hidManager_->waitForConsumerBarrier();
        co_await checkCancellation();
        // A barrier that was not acknowledged means the manager moved on, and the recovery is
        // superseded.
        if (!acknowledged) throw DeviceError::operationSuperseded();
        // Settled only if no new generation and no task remain; an arrival that started a run
        // sends the loop round again.
        if (discoveryGeneration_ == generation && discoveryTasks_.empty()) break;
        co_await checkCancellation();
    }
    co_return;
}

WakeRecoveryLifecycleEvent DeviceRuntime::finishWakeRecovery(const WakeRecoveryBaseline& baseline,
                                                             std::exception_ptr failure) {
    using Kind = WakeRecoveryLifecycleEvent::Kind;
    // Failed events carry the stage, the error class and the count of all current devices;
    // completed ones carry the receivers matched, the adopted target and slot, and the telemetry
    // quality.
    auto event = wake_recovery::eventOf(failure ? Kind::failed : Kind::completed, baseline, wallClock_());
    event.elapsedMilliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(continuousClock_->now() - baseline.start).count();
    if (failure) {
        event.stage = wake_recovery::resetStage;
        event.errorClass = errorClassName(failure);
        event.matchedDeviceCount = static_cast<int64_t>(hidManager_->currentDevices().size());
    } else {
        event.matchedReceiverProductIDs = matchedReceiverProductIDs();
        event.adoptedTargetProductID = target_.productID;
        event.adoptedSlot = wake_recovery::slotOf(target_.deviceIndex);
        event.telemetryQuality = diagnostics_.telemetryQuality;
        event.transportIdentityHash = wakeTransportIdentityHash(target_.activeTransportIdentity);
        // For a completed recovery the count is the number of distinct known receivers, not of all
        // devices.
        event.matchedDeviceCount = static_cast<int64_t>(event.matchedReceiverProductIDs.size());
    }
    // The event is both recorded and returned, so the result and the log agree.
    appendWakeRecoveryLifecycleEvent(event);
    wakeRecoveryLogger().notice("{}", wakeRecoveryEventText(event));
    return event;
}

void DeviceRuntime::resetTargetStateForWake() {
    // A receiver that lost power during the sleep has its notification flags cleared.
    receiversReportingConnections_.clear();
    target_.activeTransportIdentity.reset();
    forgetAdoptedTarget();
    target_.activeTransportProductID.reset();
    target_.activeTransportName.reset();
    target_.activePairingInfo.reset();
    target_.activeReceiverPairings.clear();
    // Capabilities go too, since the feature tables belong to the pre-sleep connection.
    clearTelemetryState(true);
    runtimeError_.reset();
}

std::vector<uint16_t> DeviceRuntime::matchedReceiverProductIDs() const {
    // The set removes duplicate receivers and returns them in ascending order.
    std::set<uint16_t> receivers;
    for (const auto& entry : knownDeviceEntries()) {
        if (HIDPPConstants::isKnownReceiver(entry.productID)) receivers.insert(entry.productID);
    }
    return {receivers.begin(), receivers.end()};
}

std::optional<std::string> DeviceRuntime::wakeTransportIdentityHash(const std::optional<std::string>& identity) {
    return WakeRecoveryLifecycleEvent::transportIdentityHashOf(identity);
}

// Builds one space-separated line, adding only the fields present; product IDs print as four
// upper-case hex digits, so 171 appears as 0x00AB.
std::string DeviceRuntime::wakeRecoveryEventText(const WakeRecoveryLifecycleEvent& event) {
    std::vector<std::string> parts{"wakeRecovery",
                                   fmt::format("kind={}", WakeRecoveryLifecycleEvent::kindText(event.kind)),
                                   fmt::format("generation={}", event.generation)};
    if (event.elapsedMilliseconds) parts.push_back(fmt::format("elapsedMs={}", *event.elapsedMilliseconds));
    if (event.previousTargetProductID)
        parts.push_back(fmt::format("prevTarget=0x{:04X}", *event.previousTargetProductID));
    if (event.previousReceiverProductID) {
        parts.push_back(fmt::format("prevReceiver=0x{:04X}", *event.previousReceiverProductID));
    }
    if (event.previousSlot) parts.push_back(fmt::format("prevSlot={}", *event.previousSlot));
    if (!event.matchedReceiverProductIDs.empty()) {
        std::string ids;
        for (const auto id : event.matchedReceiverProductIDs) {
            // Several receivers are joined with '+', as in matchedReceivers=0x00AB+0x00CD.
            if (!ids.empty()) ids += "+";
            ids += fmt::format("0x{:04X}", id);
        }
        parts.push_back("matchedReceivers=" + ids);
    }
    if (event.adoptedTargetProductID)
        parts.push_back(fmt::format("adoptedTarget=0x{:04X}", *event.adoptedTargetProductID));
    if (event.adoptedSlot) parts.push_back(fmt::format("adoptedSlot={}", *event.adoptedSlot));
    if (event.telemetryQuality) parts.push_back("quality=" + *event.telemetryQuality);
    if (event.transportIdentityHash) parts.push_back("transportHash=" + *event.transportIdentityHash);
    if (event.stage) parts.push_back("stage=" + *event.stage);
    if (event.errorClass) parts.push_back("error=" + *event.errorClass);
    if (event.matchedDeviceCount) parts.push_back(fmt::format("matchedCount={}", *event.matchedDeviceCount));

    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += " ";
        text += part;
    }
    return text;
}

// Stops at the first cancellation and returns without throwing; the caller checks cancellation
// itself afterwards.
asio::awaitable<void> DeviceRuntime::waitForDiscoveryTasks(std::vector<Task<void>> tasks) {
    for (const auto& task : tasks) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        // A run ends its own bookkeeping whatever it ended with; only its end matters here.
        try {
            // Errors from a run are swallowed, since only its end matters here.
            co_await task.cancellableValue();
        } catch (...) {
        }
    }
    co_return;
}

void DeviceRuntime::cancelDiscoveryTasks(const std::vector<Task<void>>& tasks) {
    // Asks each task to cancel and does not wait for it to end.
    for (const auto& task : tasks) task.cancel();
}

} // namespace korvel
