/*
 * Holds the runtime's construction, its hop onto the strand, the read-only state queries and the
 * stop path. Every query wraps its work in a std::function and awaits onRuntime, which runs the
 * work on the strand, so runtime fields are only read one at a time. Blocking calls go through
 * startBlocking to a separate serial lane. stopNow tears down tasks, streams and the device handle
 * in a single strand turn, then returns the manager's stop as a task that the caller awaits off
 * the strand.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/BatteryStatusText.h"
#include "KorvelServices/ProfilePersistenceFactory.h"
#include "concurrency/CancellationError.h"
#include "hid/ExceptionText.h"

#include <type_traits>

namespace korvel {

namespace {

template <typename Result>
asio::awaitable<Result> runWork(std::shared_ptr<DeviceRuntime> self, std::function<Result(DeviceRuntime&)> work) {
    if constexpr (std::is_void_v<Result>) {
        work(*self);
        co_return;
    } else {
        co_return work(*self);
    }
}

// Wraps a plain function as a coroutine so that startBlocking can spawn it on the blocking lane.
asio::awaitable<void> runBlockingWork(std::function<void()> work) {
    work();
    co_return;
}

} // namespace

std::shared_ptr<DeviceRuntime> DeviceRuntime::make(const asio::any_io_executor& executor, Collaborators collaborators) {
    return std::shared_ptr<DeviceRuntime>(new DeviceRuntime(executor, std::move(collaborators)));
}

// Both executors are made serial: the strand orders all access to runtime state, and the blocking
// lane runs blocking calls one at a time. The inventory events get the strand as their executor,
// matching their rule that they run only on the runtime.
DeviceRuntime::DeviceRuntime(const asio::any_io_executor& executor, Collaborators collaborators)
    : strand_(makeSerialExecutor(executor)),
      blockingLane_(makeSerialExecutor(collaborators.blockingExecutor)),
      hidManager_(std::move(collaborators.hidManager)),
      accessChecker_(std::move(collaborators.accessChecker)),
      continuousClock_(std::move(collaborators.continuousClock)),
      suspendingClock_(std::move(collaborators.suspendingClock)),
      wallClock_(std::move(collaborators.wallClock)),
      uuids_(std::move(collaborators.uuids)),
      logger_(std::move(collaborators.logger)),
      deviceInventoryEvents_(DeviceInventoryEvents::make(asio::any_io_executor(strand_), uuids_)),
      profilePersistence_(std::move(collaborators.profilePersistence)) {
    profiles_ = ProfilePersistenceFactory::loadProfiles(*profilePersistence_, logger_);
    // The first profile marked active names the active profile; if none is marked, this loop
    // leaves the name unset.
    for (const auto& profile : profiles_) {
        if (profile.isActive()) {
            activeProfileName_ = profile.name();
            break;
        }
    }
}

template <typename Result>
asio::awaitable<Result> DeviceRuntime::onRuntime(std::function<Result(DeviceRuntime&)> work) {
    // shared_from_this requires the runtime to be owned by a shared_ptr, which make ensures.
    auto operation = runWork<Result>(shared_from_this(), std::move(work));
    if constexpr (std::is_void_v<Result>) {
        co_await runOn(strand_, std::move(operation));
        co_return;
    } else {
        auto result = co_await runOn(strand_, std::move(operation));
        co_return result;
    }
}

// The other topic files call it with no result.
template asio::awaitable<void> DeviceRuntime::onRuntime<void>(std::function<void(DeviceRuntime&)> work);

// g++ 12: the work is named before the co_await that takes it.
asio::awaitable<void> DeviceRuntime::stopMonitoring() {
    std::function<Task<void>(DeviceRuntime&)> work = [](DeviceRuntime& runtime) { return runtime.stopNow(); };
    // The stop runs on the strand and returns the manager's stop task, which is awaited here off
    // the strand, so the strand stays free while the manager stops.
    const auto managerStop = co_await onRuntime<Task<void>>(std::move(work));
    co_await managerStop.value();
    co_return;
}

Task<void> DeviceRuntime::startBlocking(std::function<void()> work) {
    // The lane is serial, so blocking calls started here never overlap one another.
    return spawnTask(asio::any_io_executor(blockingLane_), runBlockingWork(std::move(work)));
}

asio::awaitable<DeviceListResult> DeviceRuntime::deviceInventorySnapshot() {
    std::function<DeviceListResult(DeviceRuntime&)> work = [](DeviceRuntime& runtime) {
        return runtime.deviceInventorySnapshotNow();
    };
    auto snapshot = co_await onRuntime<DeviceListResult>(std::move(work));
    co_return snapshot;
}

asio::awaitable<DeviceSnapshotResult> DeviceRuntime::telemetrySnapshot() {
    std::function<DeviceSnapshotResult(DeviceRuntime&)> work = [](DeviceRuntime& runtime) {
        return runtime.telemetrySnapshotNow();
    };
    auto snapshot = co_await onRuntime<DeviceSnapshotResult>(std::move(work));
    co_return snapshot;
}

asio::awaitable<AsyncStream<int64_t>> DeviceRuntime::deviceInventoryEvents() {
    // A stream cannot be copied out of a task: it travels in a shared box.
    using Box = std::shared_ptr<AsyncStream<int64_t>>;
    std::function<Box(DeviceRuntime&)> work = [](DeviceRuntime& runtime) {
        // Subscribing on the strand keeps the subscriber map under the event object's rule of
        // being touched only on the runtime.
        return std::make_shared<AsyncStream<int64_t>>(runtime.deviceInventoryEvents_->subscribe());
    };
    auto box = co_await onRuntime<Box>(std::move(work));
    co_return std::move(*box);
}

asio::awaitable<DPIResult> DeviceRuntime::dpiState() {
    std::function<DPIResult(DeviceRuntime&)> work = [](DeviceRuntime& runtime) {
        // Each state query copies its fields in one strand turn, so the caller gets a consistent
        // set of values.
        return DPIResult{runtime.currentDPI_, runtime.defaultDPI_, runtime.dpiList_};
    };
    auto state = co_await onRuntime<DPIResult>(std::move(work));
    co_return state;
}

asio::awaitable<PollingRateResult> DeviceRuntime::pollingRateState() {
    std::function<PollingRateResult(DeviceRuntime&)> work = [](DeviceRuntime& runtime) {
        return PollingRateResult{runtime.pollingRateHz_, runtime.pollingRateList_};
    };
    auto state = co_await onRuntime<PollingRateResult>(std::move(work));
    co_return state;
}

asio::awaitable<WheelModeResult> DeviceRuntime::wheelState() {
    std::function<WheelModeResult(DeviceRuntime&)> work = [](DeviceRuntime& runtime) {
        return WheelModeResult{runtime.wheelMode_, runtime.wheelModeThreshold_, runtime.wheelModeList_,
                               runtime.hiResScrollEnabled_, runtime.scrollInverted_};
    };
    auto state = co_await onRuntime<WheelModeResult>(std::move(work));
    co_return state;
}

asio::awaitable<BatteryResult> DeviceRuntime::batteryState() {
    std::function<BatteryResult(DeviceRuntime&)> work = [](DeviceRuntime& runtime) {
        // The battery status text comes from the same conversion the telemetry snapshot uses.
        return BatteryResult{runtime.batteryPercent_, batteryStatusText(runtime.batteryStatus_),
                             runtime.target_.deviceName};
    };
    auto state = co_await onRuntime<BatteryResult>(std::move(work));
    co_return state;
}

std::optional<DeviceInfo> DeviceRuntime::currentDeviceInfo() const { return target_.currentDeviceInfo(); }

// Reads runtime fields directly, so it must run on the strand, as telemetrySnapshot arranges.
DeviceSnapshotResult DeviceRuntime::telemetrySnapshotNow() const {
    DeviceSnapshotResult snapshot;
    snapshot.deviceName = target_.deviceName;
    snapshot.isConnected = target_.isConnected;
    snapshot.batteryPercent = batteryPercent_;
    snapshot.batteryStatus = batteryStatusText(batteryStatus_);
    snapshot.currentDPI = currentDPI_;
    snapshot.defaultDPI = defaultDPI_;
    snapshot.pollingRateHz = pollingRateHz_;
    snapshot.runtimeError = runtimeError_;
    snapshot.telemetryQuality = diagnostics_.telemetryQuality;
    snapshot.telemetryDiagnostics = diagnostics_.telemetryDiagnosticSamples;
    snapshot.wakeRecoveryEvents = diagnostics_.wakeRecoveryLifecycleEvents;
    return snapshot;
}

// One turn of the strand, no suspension. The target's identity, readings, inventory, profiles and
// session counter stay: the application may still read them after the quit began.
Task<void> DeviceRuntime::stopNow() {
    ++monitoringStopCount_;
    advanceDiscoveryGeneration();
    cancelCapabilityHydration();
    finishCapabilityHydrationEventStreams(); // the inventory streams with them
    // Every discovery task is cancelled, then its record and the in-progress device refs are
    // dropped, so a restart begins empty.
    for (const auto& [device, record] : discoveryTasks_) record.task.cancel();
    discoveryTasks_.clear();
    probingDeviceRefs_.clear();
    activeRediscoveryOperationID_.reset();
    cancelPeriodicRefresh();
    if (connectionEventConsumerTask_) connectionEventConsumerTask_->cancel();
    connectionEventConsumerTask_.reset();
    releaseConnectionEvents();
    cancelButtonEventTask();
    finishButtonEventStreams();
    cancelReceiverPairingTask();
    // A pairing session that is still open is ended, and its lease is released.
    if (receiverPairing_) releasePairingLease(endReceiverPairingSession(std::nullopt));
    // The handle is closed here on the strand; only the manager's stop, which may block, is left
    // to the blocking lane.
    if (deviceHandle_) {
        deviceHandle_->close();
        deviceHandle_.reset();
    }
    // The lambda holds its own copy of the manager pointer, so the stop can finish even if the
    // runtime is released meanwhile.
    return startBlocking([manager = hidManager_] { manager->stop(); });
}

asio::awaitable<std::optional<HIDReport>>
DeviceRuntime::sendLoadRequest(std::shared_ptr<HIDDeviceHandle> handle, HIDReport request,
                               std::function<void(const std::string&)> logFailure) {
    std::optional<HIDReport> reply;
    std::exception_ptr failure;
    // Every exception, cancellation included, becomes a log line and an empty reply, so a load
    // never throws from this send.
    try {
        auto answer = co_await handle->sendReport(std::move(request));
        reply.emplace(std::move(answer));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logFailure(exceptionText(failure, "unknown error"));
    co_return reply;
}

asio::awaitable<void> DeviceRuntime::loadUnderMutationGate(std::function<asio::awaitable<void>()> body,
                                                           std::function<void(const std::string&)> logNotStarted) {
    std::exception_ptr failure;
    // Cancellation ends the load silently; any other failure, from the gate or from the body, is
    // passed to logNotStarted as text.
    try {
        co_await withDeviceMutationGate(true, std::move(body));
    } catch (const CancellationError&) {
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logNotStarted(exceptionText(failure, "unknown error"));
    co_return;
}

} // namespace korvel
