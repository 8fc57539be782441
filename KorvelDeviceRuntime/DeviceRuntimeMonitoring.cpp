/*
 * Watches for HID devices and turns their arrivals into discovery runs. startMonitoring does its
 * setup on the strand: it records a permission-based status message, starts the HID manager when
 * it is not already running, subscribes a consumer to connection events, has the manager announce
 * devices already present, and then waits on that consumer. The consumer passes each event to
 * handleDeviceConnected or handleDeviceDisconnected, pausing while a hold from
 * holdConnectionEvents is open. handleDeviceConnected records the known device, skips duplicates,
 * opens and gates a handle and spawns a discovery task; probingDeviceRefs_ and discoveryTasks_,
 * keyed by device ref, track each run until finishDiscoveryTask clears them.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include "hid/ExceptionText.h"
#include "hid/HIDError.h"
#include "hid/HIDPermissions.h"
#include "hid/HIDTransport.h"
#include "hidpp/HIDPPConstants.h"

#include <exception>

namespace korvel {

namespace device_runtime_monitoring {

// One vendor ID serves both the receiver matches and the Bluetooth match.
constexpr int64_t logitechVendorID = 0x046D;

// A function-local static, built on the first call and shared by every caller after it.
const Logger& connectionEventsLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime.ConnectionEvents"};
    return logger;
}

// Keeps only the low 16 bits as four zero-padded uppercase hex digits: 0x1A gives "001A", and
// 0x12345 gives "2345".
std::string productIDText(int64_t productID) { return fmt::format("{:04X}", static_cast<uint16_t>(productID)); }

// The consumer holds the runtime only while it handles one event, so a stopped runtime is never
// kept alive by its own consumer.
asio::awaitable<void> consumeConnectionEvents(std::weak_ptr<DeviceRuntime> weakRuntime,
                                              AsyncStream<HIDConnectionEvent> events) {
    // A runtime already gone means the stream is never read.
    if (weakRuntime.expired()) co_return;
    for (;;) {
        auto event = co_await events.next();
        // An empty result means the stream has finished.
        if (!event) break;
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) break;
        // The strong reference lives only in this iteration, so it is dropped before the next
        // event is awaited.
        auto runtime = weakRuntime.lock();
        if (!runtime) break;
        // While a hold is open, the event waits; cancellation is checked again because the hold
        // may last long.
        if (auto hold = runtime->connectionEventHold()) {
            co_await hold->value();
            const bool cancelledWhileHeld = co_await isTaskCancelled();
            if (cancelledWhileHeld) break;
        }
        switch (event->kind) {
        case HIDConnectionEvent::Kind::deviceConnected:
            // Arrivals from the manager never force a reprobe, may replace a connected target, and
            // name no preferred transport.
            runtime->handleDeviceConnected(event->productID, event->name, *event->device, false, true, std::nullopt);
            break;
        case HIDConnectionEvent::Kind::consumerBarrier:
            // Events are handled one at a time, so acknowledging the barrier here tells its sender
            // that every earlier event has been handled.
            if (event->acknowledge) event->acknowledge();
            break;
        case HIDConnectionEvent::Kind::deviceDisconnected: runtime->handleDeviceDisconnected(); break;
        }
    }
    co_return;
}

// A runtime that is gone before the run starts leaves nothing to do; the handle goes with it.
asio::awaitable<void> runDiscoveryTask(std::weak_ptr<DeviceRuntime> weakRuntime, uint16_t productID,
                                       std::optional<std::string> name, std::shared_ptr<HIDDeviceHandle> handle,
                                       bool isReceiver, HIDDeviceRef deviceRef, DiscoveryProbeContext context) {
    auto runtime = weakRuntime.lock();
    if (!runtime) {
        handle->close();
        co_return;
    }
    co_await runtime->runDeviceDiscovery(productID, std::move(name), std::move(handle), isReceiver,
                                         std::move(deviceRef), std::move(context));
    co_return;
}

// The error is rethrown only to inspect its type: only an HIDError with openFailed and a
// not-permitted IO return counts, and any other exception gives false.
bool isOpenRefusedForPermission(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const HIDError& refused) {
        return refused.code() == HIDError::Code::openFailed && refused.ioReturn() == kIOReturnNotPermitted;
    } catch (...) {
        return false;
    }
}

// Nothing is ever sent into it: it ends when its sending end finishes.
asio::awaitable<void> untilFinished(AsyncStream<std::monostate> stream) {
    const auto element = co_await stream.next();
    (void)element;
    co_return;
}

} // namespace device_runtime_monitoring

namespace monitoring = device_runtime_monitoring;

asio::awaitable<void> DeviceRuntime::startMonitoring() {
    // The setup runs on the strand, but the wait on the consumer at 467 happens after leaving it.
    auto operation = startMonitoringOnRuntime(shared_from_this());
    auto consumer = co_await runOn(strand_, std::move(operation));
    // value() ignores the caller's cancellation: only the consumer's end ends the wait.
    if (consumer) co_await consumer->value();
    co_return;
}

// On the strand; hands out the consumer task, or none when a stop came during the manager's start.
asio::awaitable<std::optional<Task<void>>>
DeviceRuntime::startMonitoringOnRuntime(std::shared_ptr<DeviceRuntime> self) {
    auto& runtime = *self;
    // A denied state is logged as an error and an unknown one as info; any other state leaves
    // runtimeError_ untouched.
    const auto state = HIDPermissions::inputMonitoringState(*runtime.accessChecker_);
    if (state == HIDPermissions::InputMonitoringState::denied) {
        runtime.runtimeError_ = RuntimeErrorMessages::inputMonitoringNotEnabled();
        monitoring::connectionEventsLogger().error("{}", *runtime.runtimeError_);
    } else if (state == HIDPermissions::InputMonitoringState::unknown) {
        // Nothing plugged in yet is the usual state at a start, not an error.
        runtime.runtimeError_ = RuntimeErrorMessages::noDeviceConnected;
        monitoring::connectionEventsLogger().info("{}", *runtime.runtimeError_);
    }
    // One match for each known receiver product ID, plus one for Bluetooth devices.
    auto matching = makeReceiverDeviceMatches(HIDPPConstants::knownReceiverProductIDs());
    matching.push_back(bluetoothHIDPPDeviceMatch());
    // The count is read before the start is awaited, so any change made during that await is seen
    // at 493.
    const auto stops = runtime.monitoringStopCount_;
    // A manager that already runs is kept: a new one would close every open session, the adopted
    // device's among them, which its re-announced arrival, a duplicate, would never open again.
    auto start = runtime.startBlocking([manager = runtime.hidManager_, matching] {
        if (!manager->isRunning()) manager->start(matching);
    });
    co_await start.value();
    if (runtime.monitoringStopCount_ != stops) co_return std::nullopt;
    // The consumer subscribes before the manager re-announces its connected devices, so those
    // announcements reach it; this is why handleDeviceConnected must skip duplicates.
    runtime.startConnectionEventConsumer(true);
    runtime.hidManager_->emitConnectedDevices();
    // This may be the consumer from an earlier start when startConnectionEventConsumer kept it
    // because the manager already had a subscriber.
    co_return runtime.connectionEventConsumerTask_;
}

// Matches follow the set's ascending order; an empty set gives no receiver matches.
std::vector<HIDManager::DeviceMatch> DeviceRuntime::makeReceiverDeviceMatches(const std::set<uint16_t>& productIDs) {
    std::vector<HIDManager::DeviceMatch> matches;
    for (const auto productID : productIDs) {
        matches.push_back({monitoring::logitechVendorID, productID, 0xFF00, 1, std::nullopt, std::nullopt});
    }
    return matches;
}

// Unlike the receiver matches, this one names no product ID and adds a transport and a usage pair
// instead.
HIDManager::DeviceMatch DeviceRuntime::bluetoothHIDPPDeviceMatch() {
    return {monitoring::logitechVendorID, std::nullopt, 1, 2, std::string(HIDTransport::bluetoothLowEnergy),
            HIDUsagePair{0xFF43, 0x0202}};
}

void DeviceRuntime::holdConnectionEvents() {
    // Any earlier hold is ended first, so only one hold exists at a time.
    releaseConnectionEvents();
    auto [stream, release] = AsyncStream<std::monostate>::make(StreamBuffering::unbounded());
    connectionEventHoldRelease_ = std::move(release);
    // The hold task ends only when its stream is finished; the consumer awaits it before each
    // event.
    connectionEventHold_ = spawnTask(asio::any_io_executor(strand_), monitoring::untilFinished(std::move(stream)));
}

void DeviceRuntime::releaseConnectionEvents() {
    // Finishing the stream ends the hold task, which lets a waiting consumer go on; the references
    // are dropped after that.
    if (connectionEventHoldRelease_) connectionEventHoldRelease_->finish();
    connectionEventHoldRelease_.reset();
    connectionEventHold_.reset();
}

void DeviceRuntime::startConnectionEventConsumer(bool replayPendingEvents) {
    // An existing subscriber keeps its consumer; otherwise any previous consumer task is cancelled
    // before a new subscription replaces it.
    if (hidManager_->hasConnectionEventSubscriber()) return;
    if (connectionEventConsumerTask_) connectionEventConsumerTask_->cancel();
    auto events = hidManager_->connectionEvents(replayPendingEvents);
    auto consumer = monitoring::consumeConnectionEvents(weak_from_this(), std::move(events));
    connectionEventConsumerTask_ = spawnTask(asio::any_io_executor(strand_), std::move(consumer));
}

void DeviceRuntime::handleDeviceConnected(int64_t productID, const std::optional<std::string>& name,
                                          const HIDDeviceRef& device, bool reprobeActiveDevice,
                                          bool allowsReplacingConnectedTarget,
                                          const std::optional<std::string>& preferredTransportIdentity) {
    const auto productID16 = static_cast<uint16_t>(productID);
    logger_.info("Device connected: PID=0x{} name={}", monitoring::productIDText(productID), name.value_or("<nil>"));

    // Every arrival, duplicates included, refreshes the known-device entry through
    // insert_or_assign.
    auto knownID = KnownDevice::transportIdentity(productID16, device, std::nullopt, std::nullopt);
    knownDevicesByID_.insert_or_assign(knownID, KnownDevice::make(knownID, productID16, name, device.transport()));

    // The adopted device is a duplicate only while its handle is open: stop closes the handle but
    // keeps the target for display, and the next arrival must open it again.
    const bool isAdoptedDevice =
        !reprobeActiveDevice && target_.activeDeviceRef && *target_.activeDeviceRef == device && deviceHandle_;
    // A device with a probe already running is skipped too; its mark stays until
    // finishDiscoveryTask runs or the open fails.
    if (isAdoptedDevice || probingDeviceRefs_.contains(device)) {
        logger_.info("Skipping duplicate HID device event for PID=0x{}", monitoring::productIDText(productID));
        return;
    }
    // A device rejected here keeps its known entry but is never probed.
    if (!shouldProbeHIDPP(productID16, device.properties())) return;

    // The mark is set before the open, so a repeat arrival during the open or the probe is
    // skipped.
    probingDeviceRefs_.insert(device);
    std::shared_ptr<HIDDeviceHandle> opened;
    try {
        opened = hidManager_->openDevice(device);
    } catch (...) {
        const auto description = exceptionText(std::current_exception(), "unknown error");
        probingDeviceRefs_.erase(device);
        // The status message is written only when no target is connected, so a second device
        // failing to open leaves a connected target's status alone.
        if (!target_.isConnected) {
            // A refused open is an access problem whatever the check said a moment before.
            const auto explained = monitoring::isOpenRefusedForPermission(std::current_exception())
                                       ? description + " " + RuntimeErrorMessages::inputMonitoringNotEnabled()
                                       : appendingInputMonitoringHint(description);
            runtimeError_ =
                "Korvel can see the Logitech receiver, but Linux would not open it for HID reports: " + explained;
        }
        logger_.error("Failed to open device: {}", description);
        return;
    }
    // The transport identity picks the gate, so handles opened on one transport share it.
    auto handle = makeGatedHandle(std::move(opened), device.identity());
    const bool isReceiver = HIDPPConstants::isKnownReceiver(productID16);
    // The context captures the current discovery generation, which runDeviceDiscovery checks; the
    // fresh UUID identifies this run's record.
    DiscoveryProbeContext context{discoveryGeneration_, uuids_->makeUUID(), allowsReplacingConnectedTarget,
                                  preferredTransportIdentity};
    // An earlier run for the same device is cancelled and its record replaced; its id no longer
    // matches, so its own finishDiscoveryTask leaves the new record alone.
    if (const auto found = discoveryTasks_.find(device); found != discoveryTasks_.end()) found->second.task.cancel();
    auto run = monitoring::runDiscoveryTask(weak_from_this(), productID16, name, std::move(handle), isReceiver, device,
                                            context);
    auto task = spawnTask(asio::any_io_executor(strand_), std::move(run));
    discoveryTasks_.insert_or_assign(device, DeviceDiscoveryTaskRecord{context.discoveryID, std::move(task)});
}

asio::awaitable<void> DeviceRuntime::runDeviceDiscovery(uint16_t productID, std::optional<std::string> name,
                                                        std::shared_ptr<HIDDeviceHandle> handle, bool isReceiver,
                                                        HIDDeviceRef deviceRef, DiscoveryProbeContext context) {
    const bool cancelled = co_await isTaskCancelled();
    // A run cancelled before it began, or one whose generation has moved on, closes its handle and
    // ends its record without probing.
    if (cancelled || context.generation != discoveryGeneration_) {
        handle->close();
        finishDiscoveryTask(deviceRef, context.discoveryID);
        co_return;
    }
    // A probe that ends in an error (a cancellation among them) still ends the run's bookkeeping.
    if (isReceiver) co_await enableReceiverConnectionNotifications(handle, deviceRef);
    std::optional<TargetProbeResult> result;
    try {
        auto probed = co_await probeReceiverSlots(handle, productID, isReceiver, deviceRef, context.generation);
        result.emplace(std::move(probed));
    } catch (...) {
    }
    // Probe errors are swallowed here; the run only closes its handle and ends its record.
    if (!result) {
        handle->close();
        finishDiscoveryTask(deviceRef, context.discoveryID);
        co_return;
    }
    bool failed = false;
    try {
        co_await adoptProbedTarget(handle, productID, std::move(name), isReceiver, deviceRef, context,
                                   std::move(*result));
    } catch (...) {
        failed = true;
    }
    // Only a failed adoption ends the record here.
    if (failed) {
        // The handle stays open when the adoption had already made it the runtime's handle.
        if (handle != deviceHandle_) handle->close();
        finishDiscoveryTask(deviceRef, context.discoveryID);
    }
    co_return;
}

void DeviceRuntime::finishDiscoveryTask(const HIDDeviceRef& deviceRef, const UUID& discoveryID) {
    const auto found = discoveryTasks_.find(deviceRef);
    // Only the run that owns the record by id clears it and the probing mark, so a superseded run
    // cannot remove a newer run's bookkeeping.
    if (found == discoveryTasks_.end() || found->second.id != discoveryID) return;
    probingDeviceRefs_.erase(deviceRef);
    discoveryTasks_.erase(found);
}

} // namespace korvel
