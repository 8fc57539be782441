#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/TransportRuntimeID.h"
#include "KorvelDeviceRuntime/WakeRecoveryMatchKey.h"
#include "concurrency/Cancellation.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <utility>

namespace korvel {

namespace device_runtime_rediscovery {

const Logger& rediscoveryLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime.Rediscovery"};
    return logger;
}

// One completion per ended discovery, sent off the runtime's strand. The waiter holds the task
// and the stream's sending end only, never the runtime.
asio::awaitable<void> reportEnd(Task<void> task, AsyncStream<std::monostate>::Continuation completions) {
    try {
        co_await task.cancellableValue();
    } catch (...) {
        // A failed discovery has ended too; a cancelled waiter sends into a stream that is gone.
    }
    completions.yield(std::monostate{});
    co_return;
}

// The waiters of one wait, stopped when the wait returns, however it returns.
struct CompletionWaiters {
    std::vector<Task<void>> tasks;

    CompletionWaiters() = default;
    CompletionWaiters(const CompletionWaiters&) = delete;
    CompletionWaiters& operator=(const CompletionWaiters&) = delete;
    ~CompletionWaiters() {
        for (const auto& task : tasks) task.cancel();
    }
};

// Keeps the runtime alive while one of its interface operations runs on the strand.
asio::awaitable<void> holding(std::shared_ptr<DeviceRuntime>, asio::awaitable<void> operation) {
    co_await std::move(operation);
    co_return;
}

} // namespace device_runtime_rediscovery

namespace rediscovery = device_runtime_rediscovery;

asio::awaitable<void> DeviceRuntime::requestManualRediscovery(UUID id) {
    auto operation = rediscovery::holding(shared_from_this(), performManualRediscovery(id));
    co_await runOn(strand_, std::move(operation));
    co_return;
}

asio::awaitable<void> DeviceRuntime::rescanConnectedReceivers() {
    std::function<void(DeviceRuntime&)> work = [](DeviceRuntime& runtime) { runtime.rescanReceiversNow(); };
    co_await onRuntime<void>(std::move(work));
    co_return;
}

asio::awaitable<void> DeviceRuntime::cancelManualRediscovery(UUID id) {
    std::function<void(DeviceRuntime&)> work = [id](DeviceRuntime& runtime) { runtime.cancelManualRediscoveryNow(id); };
    co_await onRuntime<void>(std::move(work));
    co_return;
}

asio::awaitable<void> DeviceRuntime::performManualRediscovery(UUID id) {
    rediscovery::rediscoveryLogger().info("Manual device rediscovery requested");
    // A newer request takes over a running one and abandons its discoveries, as before.
    const bool takesOver = activeRediscoveryOperationID_.has_value();
    activeRediscoveryOperationID_ = id;
    bool kept = false;
    if (!takesOver) {
        // An adoption that a connection started is let finish first, its capabilities included: a
        // reset would throw its work away, and the check below then finds its target in place.
        co_await waitForAdoptionInFlight(id);
        if (activeRediscoveryOperationID_ == id) kept = co_await adoptedTargetStaysInPlace();
    }
    // A newer request or a cancel took over while this one waited.
    if (activeRediscoveryOperationID_ != id) co_return;
    const bool cancelled = co_await isTaskCancelled();
    if (kept || cancelled) {
        // Nothing was started that would need abandoning.
        activeRediscoveryOperationID_.reset();
        // A kept target whose capability lists did not all load (a reply lost at start-up) reads
        // them now; whoever refreshes after this rediscovery waits for them.
        if (kept && !cancelled) retryMissingCapabilitiesIfDue();
        co_return;
    }

    // From the reset to the last offer everything runs in one turn, so every discovery starts
    // with the same discovery generation.
    const auto preferred = target_.activeTransportIdentity;
    resetAdoptedDeviceState();
    activeRediscoveryOperationID_ = id;

    const auto devices = devicesInReofferOrder(hidManager_->currentDevices(), preferred);
    for (const auto& current : devices) {
        handleDeviceConnected(current.productID, current.name, current.device, true, true, preferred);
    }
    // Devices refused, skipped as duplicates or not opened have no discovery to wait for.
    std::vector<Task<void>> tasks;
    for (const auto& current : devices) {
        if (const auto found = discoveryTasks_.find(current.device); found != discoveryTasks_.end()) {
            tasks.push_back(found->second.task);
        }
    }
    co_await waitForRediscoveryOutcome(std::move(tasks));
    co_await finishManualRediscovery(id);
    co_return;
}

asio::awaitable<void> DeviceRuntime::waitForAdoptionInFlight(UUID id) {
    while (activeRediscoveryOperationID_ == id) {
        if (!discoveryTasks_.empty()) {
            const auto [device, record] = *discoveryTasks_.begin();
            try {
                co_await record.task.cancellableValue();
            } catch (...) {
                // An abandoned or failed discovery has ended too.
            }
            const bool cancelled = co_await isTaskCancelled();
            if (cancelled) co_return;
            // A run that ended without removing its record is not waited for again.
            const auto found = discoveryTasks_.find(device);
            if (found != discoveryTasks_.end() && found->second.id == record.id) co_return;
            continue;
        }
        // The adopted target's capabilities are still being loaded.
        if (!capabilityHydrationTask_ || capabilityHydrationTask_->isFinished()) co_return;
        const auto hydration = *capabilityHydrationTask_;
        try {
            co_await hydration.cancellableValue();
        } catch (...) {
        }
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
    }
}

asio::awaitable<bool> DeviceRuntime::adoptedTargetStaysInPlace() {
    if (!deviceHandle_ || !target_.activeDeviceRef) co_return false;
    // Behind a receiver the slot's pairing decides: a mouse that is away (switched off, asleep, its
    // link lost) stays the target, and everything learned of it with it, until its link is back.
    const bool pairedTarget = target_.activeTargetIsReceiverBacked && target_.activePairingInfo.has_value();
    // Any other target with an error or not connected is adopted anew; so is one behind a receiver
    // that fails while its slot answers (below).
    if (!pairedTarget && (!target_.isConnected || runtimeError_)) co_return false;
    const auto device = *target_.activeDeviceRef;
    const auto present = hidManager_->currentDevices();
    const bool matched = std::any_of(present.begin(), present.end(), [&](const HIDManager::CurrentDevice& current) {
        return current.device == device;
    });
    if (!matched) co_return false;
    // A Bluetooth mouse that the system still lists is the same device in the same place.
    if (!target_.activeTargetIsReceiverBacked) co_return true;

    const auto& pairing = target_.activePairingInfo;
    if (!pairing || !target_.activeTransportProductID) co_return false;
    // A receiver that did not confirm its notification flags is asked again at each pass.
    co_await enableReceiverConnectionNotifications(deviceHandle_, device);
    if (!deviceHandle_ || !target_.activePairingInfo) co_return false;
    const auto handle = deviceHandle_;
    const auto slot = target_.deviceIndex;
    const auto productID = *target_.activeTransportProductID;
    const auto generation = discoveryGeneration_;
    const auto session = targetSessionGeneration_;
    // The slots as the receiver lists them now, and a root probe of each paired one: the target's
    // must still answer with the same pairing.
    const auto result = co_await probeReceiverSlots(handle, productID, true, device, generation);
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled || discoveryGeneration_ != generation || targetSessionGeneration_ != session ||
        deviceHandle_ != handle || target_.deviceIndex != slot || !target_.activePairingInfo) {
        co_return false;
    }
    const auto own =
        std::find_if(result.snapshots.begin(), result.snapshots.end(),
                     [slot](const ReceiverSlotSnapshot& snapshot) { return snapshot.deviceIndex == slot; });
    const bool samePairing = own != result.snapshots.end() && own->state.pairing &&
                             isSamePairedDevice(*own->state.pairing, *target_.activePairingInfo);
    if (!samePairing) co_return false;
    const bool answers = own->state.kind == ReceiverSlotState::Kind::live;
    // A target that fails while it answers is adopted anew; one that is away only waits.
    if (answers && target_.isConnected && runtimeError_) co_return false;
    const auto recovery = linkRecoveries_.find(slot);
    const bool recovering = recovery != linkRecoveries_.end() && !recovery->second.isFinished();
    if (answers && !target_.isConnected && !recovering) {
        // Its link-up never reached us: the pass is the safety net.
        renewTargetSession("answers again");
    } else if (!answers && target_.isConnected) {
        rediscovery::rediscoveryLogger().info("Target in slot {} does not answer: waiting for its link", slot);
        target_.isConnected = false;
        cancelPeriodicRefresh();
        deviceInventoryEvents_->publish();
    }
    // The other slots as they are now; the target's own node stays as its adoption recorded it.
    std::vector<ReceiverSlotSnapshot> others;
    std::copy_if(result.snapshots.begin(), result.snapshots.end(), std::back_inserter(others),
                 [slot](const ReceiverSlotSnapshot& snapshot) { return snapshot.deviceIndex != slot; });
    recordReceiverInventory(transportRuntimeID(device),
                            KnownDevice::transportIdentity(productID, device, std::nullopt, std::nullopt), others, true,
                            device);
    if (auto listed = pairings(result)) target_.activeReceiverPairings = std::move(*listed);
    co_return true;
}

void DeviceRuntime::rescanReceiversNow() {
    // No reset and no waiting. The adopted receiver is probed again too, but no discovery here may
    // replace a connected target; Bluetooth mice are left alone.
    for (const auto& current : hidManager_->currentDevices()) {
        if (!HIDPPConstants::isKnownReceiver(static_cast<uint16_t>(current.productID))) continue;
        handleDeviceConnected(current.productID, current.name, current.device, true, false, std::nullopt);
    }
}

void DeviceRuntime::cancelManualRediscoveryNow(const UUID& id) {
    if (activeRediscoveryOperationID_ != id) return;
    rediscovery::rediscoveryLogger().info("Cancelling device rediscovery");
    cancelActiveRediscovery();
    activeRediscoveryOperationID_.reset();
}

asio::awaitable<void> DeviceRuntime::waitForRediscoveryOutcome(std::vector<Task<void>> tasks) {
    if (tasks.empty()) co_return;
    auto made = AsyncStream<std::monostate>::make();
    auto completions = std::move(made.first);
    rediscovery::CompletionWaiters waiters;
    for (const auto& task : tasks) {
        // Each on a strand of its own, off the runtime's: a waiter never waits for the runtime.
        auto waiter = rediscovery::reportEnd(task, made.second);
        waiters.tasks.push_back(
            spawnTask(asio::any_io_executor(makeSerialExecutor(strand_.get_inner_executor())), std::move(waiter)));
    }

    std::size_t ended = 0;
    for (;;) {
        auto completion = co_await completions.next();
        if (!completion) co_return; // the waiting caller was cancelled
        // A target is connected: the wait is over once the adopted device's own discovery ended
        // (its hydration core stage runs inside it), unless another device took over meanwhile.
        while (target_.isConnected) {
            const auto active = target_.activeDeviceRef;
            const auto found = active ? discoveryTasks_.find(*active) : discoveryTasks_.end();
            if (found == discoveryTasks_.end()) co_return;
            const auto activeTask = found->second.task;
            try {
                co_await activeTask.cancellableValue();
            } catch (...) {
            }
            const bool cancelled = co_await isTaskCancelled();
            if (cancelled) co_return;
            if (target_.isConnected && target_.activeDeviceRef == active) co_return;
        }
        if (++ended == tasks.size()) co_return;
    }
}

asio::awaitable<void> DeviceRuntime::finishManualRediscovery(UUID id) {
    const bool cancelled = co_await isTaskCancelled();
    if (activeRediscoveryOperationID_ != id) co_return;
    // The caller gave up waiting: the discoveries it started are abandoned with it.
    if (cancelled) cancelActiveRediscovery();
    activeRediscoveryOperationID_.reset();
    co_return;
}

void DeviceRuntime::handleDeviceDisconnected() {
    // The event does not say which device left: every disconnect may have taken the target.
    rediscovery::rediscoveryLogger().info("Device disconnected");
    // A receiver plugged in again starts with its notification flags cleared, and may hold other
    // pairings.
    receiversReportingConnections_.clear();
    pairedFeatureTables_.clear();
    invalidateTargetSession();
    resetAdoptedDeviceState();
    // A target that is still present arrives again and is adopted again.
    hidManager_->emitConnectedDevices();
}

void DeviceRuntime::stopAdoptedTargetWork() {
    cancelActiveRediscovery();
    activeRediscoveryOperationID_.reset();
    cancelPeriodicRefresh();
    cancelButtonEventTask();
    if (deviceHandle_) {
        deviceHandle_->close();
        deviceHandle_.reset();
    }
    target_.activeDeviceRef.reset();
}

void DeviceRuntime::resetAdoptedDeviceState() {
    stopAdoptedTargetWork();
    target_.activeTransportIdentity.reset();
    forgetAdoptedTarget();
    target_.activeTransportProductID.reset();
    target_.activeTransportName.reset();
    target_.activePairingInfo.reset();
    target_.activeReceiverPairings.clear();
    publishDeviceInventoryEvent();
    clearTelemetryState(true);
    runtimeError_.reset();

    std::vector<KnownDevice::Listing> listings;
    for (const auto& current : hidManager_->currentDevices()) {
        listings.push_back({static_cast<uint16_t>(current.productID), current.name, current.device});
    }
    rebuildKnownDevices(listings);
}

void DeviceRuntime::forgetAdoptedTarget() {
    target_.deviceIndex = 0xFF;
    target_.isConnected = false;
    target_.featureIndexCache.clear();
    advanceFeatureGeneration();
    target_.featureIndexCacheIsAuthoritative = false;
    target_.descriptor.reset();
    target_.deviceName.reset();
    target_.productID.reset();
    target_.connectionType.reset();
    target_.activeTargetIsReceiverBacked = false;
    target_.activeTargetProductIDIsKnown = false;
}

void DeviceRuntime::cancelActiveRediscovery() {
    advanceDiscoveryGeneration();
    cancelAllDiscoveryTasks();
    discoveryTasks_.clear();
    probingDeviceRefs_.clear();
}

void DeviceRuntime::cancelAllDiscoveryTasks() {
    for (const auto& [device, record] : discoveryTasks_) record.task.cancel();
}

} // namespace korvel
