#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "KorvelDeviceRuntime/WakeRecoveryMatchKey.h"
#include "concurrency/Cancellation.h"
#include "hidpp/HIDPPConstants.h"

#include <cstddef>
#include <exception>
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
    // Everything up to the wait runs in one turn, so every discovery starts with the same
    // discovery generation and nothing runs between the reset and the last offer.
    rediscovery::rediscoveryLogger().info("Manual device rediscovery requested");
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
