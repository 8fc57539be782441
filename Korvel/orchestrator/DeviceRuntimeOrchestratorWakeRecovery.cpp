/*
 * Recovers the orchestrator after a system wake. The first wake spawns one recovery task and
 * stores it in `wakeRecoveryTask_`, and later wakes wait on that same task. The recovery first
 * voids manual-refresh, selection and telemetry work that is in flight. It then stops the
 * background loops and waits for them to end. Next it asks the runtime to recover and rebuilds the
 * device list, the target selection, the snapshot and the capabilities. Last, it restarts only the
 * loops it stopped. Each step re-locks the weak pointer and checks for cancellation, so destroying
 * or stopping the orchestrator ends the recovery at the next step.
 */
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"

#include "hid/ExceptionText.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "platform/log/Logger.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

namespace korvel {

namespace {

// The suspended work cannot fail; whatever became of it, the recovery goes on.
asio::awaitable<void> wakeRecoveryWaitForEnd(Task<void> task) {
    // Every exception, cancellation included, is swallowed here, so callers always carry on to
    // their next step.
    try {
        co_await task.value();
    } catch (...) {
    }
    co_return;
}

// For example, 255 becomes "0x00FF" and an empty value becomes "none".
std::string wakeRecoveryProductIDText(const std::optional<uint16_t>& productID) {
    return productID ? fmt::format("0x{:04X}", *productID) : std::string("none");
}

} // namespace

// The coroutine holds only a weak reference, so a pending recovery never keeps the orchestrator
// alive.
asio::awaitable<void> DeviceRuntimeOrchestrator::handleSystemWake() { return handleSystemWake(weak_from_this()); }

asio::awaitable<void> DeviceRuntimeOrchestrator::handleSystemWake(Weak weak) {
    Task<void> recovery;
    // This is set only when this call spawned the recovery. Only that caller clears the field
    // afterwards, and callers that joined leave it alone.
    std::optional<uint64_t> startedHere;
    if (const auto self = weak.lock()) {
        // A wake reported during a recovery joins it: one hard reset per wake is enough.
        if (self->wakeRecoveryTask_) {
            recovery = self->wakeRecoveryTask_->task;
        } else {
            auto handle = self->spawn(performWakeRecovery(weak));
            recovery = handle.task;
            startedHere = handle.identity;
            self->changes_.assign(self->wakeRecoveryTask_, std::move(handle), Field::wakeRecoveryTask);
        }
    } else {
        co_return;
    }
    // The wait happens with no strong reference held, so the orchestrator can go away in the
    // meantime.
    co_await wakeRecoveryWaitForEnd(recovery);
    if (!startedHere) co_return;
    // A stop may have cleared the field and a later wake started a recovery of its own meanwhile.
    if (const auto self = weak.lock();
        self && self->wakeRecoveryTask_ && self->wakeRecoveryTask_->identity == *startedHere) {
        // The identity check keeps this call from clearing a newer recovery that replaced this
        // one.
        self->changes_.assign(self->wakeRecoveryTask_, std::nullopt, Field::wakeRecoveryTask);
    }
    co_return;
}

asio::awaitable<void> DeviceRuntimeOrchestrator::performWakeRecovery(Weak weak) {
    // The target the user saw before the sleep comes from the graph when it names one, and
    // otherwise from the device model. It is read before the invalidation below changes anything.
    std::optional<std::string> previousTargetID;
    if (const auto self = weak.lock()) {
        if (self->deviceGraph_ && self->deviceGraph_->activeTargetID) {
            previousTargetID = self->deviceGraph_->activeTargetID;
        } else {
            previousTargetID = self->device_->activeGraphTargetID();
        }
        // Invalidation runs before the loops are suspended, so results that started before the
        // sleep can no longer publish.
        self->invalidateWorkInFlightForWake();
    } else {
        co_return;
    }
    // The returned flags record which loops were running, so the restart at the end revives only
    // those.
    const auto suspended = co_await suspendBackgroundRefresh(weak);
    co_await rebuildAfterWake(weak, std::move(previousTargetID));
    // A recovery cancelled by a stop leaves the background work stopped.
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    if (const auto self = weak.lock()) self->restartSuspendedBackgroundWork(suspended);
    co_return;
}

void DeviceRuntimeOrchestrator::invalidateWorkInFlightForWake() {
    // Moving the generation on makes the result of any waiting manual refresh stale.
    increment(manualRefreshGeneration_, Field::manualRefreshGeneration);
    // The waiting manual call no longer owns the feedback once its generation moved on, so the
    // recovery that ends a manual refresh takes the indicator back to idle itself.
    const bool endsManualRefresh = manualRefreshTask_.has_value() || isRefreshing_;
    if (manualRefreshTask_) manualRefreshTask_->task.cancel();
    changes_.assign(manualRefreshTask_, std::nullopt, Field::manualRefreshTask);
    changes_.assign(isRefreshing_, false, Field::isRefreshing);
    if (endsManualRefresh) {
        if (refreshFeedbackResetTask_) refreshFeedbackResetTask_->task.cancel();
        changes_.assign(refreshFeedbackResetTask_, std::nullopt, Field::refreshFeedbackResetTask);
        changes_.assign(refreshFeedback_, DeviceRefreshFeedbackState::idle, Field::refreshFeedback);
    } else if (refreshFeedbackResetTask_) {
        // A finished refresh's feedback is on hold; its reset belongs to the generation just
        // passed and would leave the feedback shown for good. Hold it afresh under the new one.
        refreshFeedbackResetTask_->task.cancel();
        // The new reset is bound to the generation just incremented, so the held feedback still
        // returns to idle later.
        auto reset = spawn(resetRefreshFeedback(weak_from_this(), &clock_, manualRefreshGeneration_));
        changes_.assign(refreshFeedbackResetTask_, std::move(reset), Field::refreshFeedbackResetTask);
    }

    voidSelectionsTelemetryAndDeviceLists();
    if (selectionTask_) selectionTask_->task.cancel();
    // A selection from before the sleep is cancelled. The rebuild chooses the target again.
    changes_.assign(selectionTask_, std::nullopt, Field::selectionTask);
}

asio::awaitable<DeviceRuntimeOrchestrator::SuspendedBackgroundWork>
DeviceRuntimeOrchestrator::suspendBackgroundRefresh(Weak weak) {
    SuspendedBackgroundWork suspended;
    std::vector<Task<void>> stopping;
    if (const auto self = weak.lock()) {
        // `take` moves a running task into `stopping`, clears its field and reports whether there
        // was one.
        const auto take = [&self, &stopping](std::optional<TaskHandle<void>>& handle, Field field) {
            if (!handle) return false;
            stopping.push_back(handle->task);
            self->changes_.assign(handle, std::nullopt, field);
            return true;
        };
        suspended.periodicRefresh = take(self->refreshTask_, Field::refreshTask);
        suspended.capabilityHydrationEvents =
            take(self->capabilityHydrationEventTask_, Field::capabilityHydrationEventTask);
        suspended.deviceInventoryEvents = take(self->deviceInventoryEventTask_, Field::deviceInventoryEventTask);
        // The capability refresh is stopped but not recorded, so it is never restarted. The
        // rebuild refreshes capabilities itself.
        take(self->capabilityRefreshTask_, Field::capabilityRefreshTask);
    } else {
        co_return suspended;
    }
    // All tasks are cancelled before any is awaited, so they wind down together rather than one
    // after another.
    for (const auto& task : stopping) task.cancel();
    // Each ends at its next cancellation test; none may run against the runtime during its reset.
    for (const auto& task : stopping) co_await wakeRecoveryWaitForEnd(task);
    co_return suspended;
}

asio::awaitable<void> DeviceRuntimeOrchestrator::rebuildAfterWake(Weak weak,
                                                                  std::optional<std::string> previousTargetID) {
    // Each await below is followed by a cancellation check, so a stop ends the rebuild between
    // steps.
    bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;

    // A manual refresh may have started a capability refresh while the loops were ending.
    std::optional<Task<void>> lateCapabilityRefresh;
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    if (const auto self = weak.lock()) {
        if (self->capabilityRefreshTask_) {
            lateCapabilityRefresh = self->capabilityRefreshTask_->task;
            self->changes_.assign(self->capabilityRefreshTask_, std::nullopt, Field::capabilityRefreshTask);
            lateCapabilityRefresh->cancel();
        }
        // The runtime is copied out under the lock so it can be awaited without holding the
        // orchestrator.
        runtime = self->runtime_;
    } else {
        co_return;
    }
    if (lateCapabilityRefresh) co_await wakeRecoveryWaitForEnd(*lateCapabilityRefresh);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;

    std::exception_ptr failure;
    try {
        co_await runtime->recoverAfterSystemWake();
    } catch (...) {
        failure = std::current_exception();
    }
    runtime.reset();
    if (failure) {
        // A cancelled recovery returns quietly and sets no error message.
        if (exceptionIs<CancellationError>(failure)) co_return;
        const auto text = errorText(failure);
        if (const auto self = weak.lock()) {
            // After a non-cancellation failure the rebuild stops here. `performWakeRecovery` still
            // restarts the suspended loops, because this failure is not a cancellation.
            self->changes_.assign(self->errorMessage_, std::optional<std::string>(text), Field::errorMessage);
        }
        log().error("Wake HID recovery failed: {}", text);
        co_return;
    }
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;

    co_await refreshDeviceList(weak);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;

    std::optional<asio::awaitable<DeviceTargetSelectionOutcome>> selection;
    // The selection is created while the lock is held and awaited only after it is released.
    if (const auto self = weak.lock()) {
        if (const auto target = self->wakeReselectionTarget(previousTargetID))
            selection.emplace(self->selectTarget(*target));
    } else {
        co_return;
    }
    if (selection) {
        co_await std::move(*selection);
        cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
    }

    co_await refreshRuntimeSnapshot(weak, true);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    co_await refreshCapabilitiesAfterHydration(weak);

    if (const auto self = weak.lock()) {
        // The error message is cleared only when every step has finished. Any early return leaves
        // the previous message in place.
        self->changes_.assign(self->errorMessage_, std::nullopt, Field::errorMessage);
        log().notice("{}", self->wakeRecoveryFinishedLine());
    }
    co_return;
}

std::optional<std::string>
DeviceRuntimeOrchestrator::wakeReselectionTarget(const std::optional<std::string>& previousTargetID) const {
    // Example: the previous target is A, the graph is [A target disconnected, B target connected],
    // and nothing is active. The result is B. If B is already active, the result is nothing.
    if (!previousTargetID || !deviceGraph_) return std::nullopt;
    const auto& nodes = deviceGraph_->nodes;
    auto candidate = std::find_if(nodes.begin(), nodes.end(), [&previousTargetID](const DeviceGraphNode& node) {
        return node.id == *previousTargetID && node.isConnected;
    });
    // The previous target is gone or asleep: fall back to the first mouse that answers.
    if (candidate == nodes.end()) {
        candidate = std::find_if(nodes.begin(), nodes.end(),
                                 [](const DeviceGraphNode& node) { return node.kind == "target" && node.isConnected; });
    }
    // When the chosen node is already active, nothing is returned, so no redundant selection is
    // made.
    if (candidate == nodes.end() || deviceGraph_->activeTargetID == candidate->id) return std::nullopt;
    return candidate->id;
}

void DeviceRuntimeOrchestrator::restartSuspendedBackgroundWork(const SuspendedBackgroundWork& suspended) {
    if (suspended.capabilityHydrationEvents) restartCapabilityHydrationEventLoop();
    if (suspended.deviceInventoryEvents) restartDeviceInventoryEventLoop();
    if (suspended.periodicRefresh) restartPeriodicRefresh();
}

std::string DeviceRuntimeOrchestrator::wakeRecoveryFinishedLine() const {
    // `device_` is dereferenced without a check, so it must be set whenever this is called.
    const auto& device = *device_;
    std::optional<uint16_t> receiverProductID;
    // Only the newest recovery event counts. Its previous receiver product ID is preferred over
    // the first matched one.
    if (!device.wakeRecoveryEvents().empty()) {
        const auto& newest = device.wakeRecoveryEvents().back();
        if (newest.previousReceiverProductID) {
            receiverProductID = newest.previousReceiverProductID;
        } else if (!newest.matchedReceiverProductIDs.empty()) {
            receiverProductID = newest.matchedReceiverProductIDs.front();
        }
    }
    return fmt::format("Wake HID recovery finished quality={} connected={} targetPID={} receiverPID={}",
                       device.telemetryQuality(), device.isConnected() ? "true" : "false",
                       wakeRecoveryProductIDText(device.activeGraphTargetProductID()),
                       wakeRecoveryProductIDText(receiverProductID));
}

} // namespace korvel
