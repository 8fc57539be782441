#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/SettingsModel.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "concurrency/AsyncStream.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>

namespace korvel {

namespace {

constexpr auto periodicRefreshPause = std::chrono::seconds(1);
constexpr int64_t receiverStepMinimumSeconds = 5;
constexpr int64_t capabilityRereadMinimumSeconds = 1;
// Longer than any run, and short enough that a deadline on the nanosecond clock cannot overflow,
// whatever interval the preferences hold.
constexpr int64_t longestPeriodSeconds = int64_t{100} * 365 * 24 * 60 * 60;

Duration periodOf(int64_t intervalSeconds, int64_t minimumSeconds) {
    return std::chrono::seconds(std::clamp(intervalSeconds, minimumSeconds, longestPeriodSeconds));
}

} // namespace

// MARK: Event loops

void DeviceRuntimeOrchestrator::restartCapabilityHydrationEventLoop() {
    if (capabilityHydrationEventTask_) capabilityHydrationEventTask_->task.cancel();
    auto handle = spawn(runCapabilityHydrationEventLoop(weak_from_this(), runtime_, runtimeStop_));
    changes_.assign(capabilityHydrationEventTask_, std::move(handle), Field::capabilityHydrationEventTask);
}

void DeviceRuntimeOrchestrator::restartDeviceInventoryEventLoop() {
    if (deviceInventoryEventTask_) deviceInventoryEventTask_->task.cancel();
    auto handle = spawn(runDeviceInventoryEventLoop(weak_from_this(), runtime_, runtimeStop_));
    changes_.assign(deviceInventoryEventTask_, std::move(handle), Field::deviceInventoryEventTask);
}

asio::awaitable<void>
DeviceRuntimeOrchestrator::runCapabilityHydrationEventLoop(Weak weak, std::shared_ptr<DeviceRuntimeControlling> runtime,
                                                           Task<void> precedingStop) {
    co_await waitForStop(std::move(precedingStop));
    const bool cancelledBefore = co_await isTaskCancelled();
    if (cancelledBefore) co_return;
    auto events = co_await runtime->capabilityHydrationEvents();
    while (true) {
        // Ends, with nothing, once the stream finished or this task was cancelled.
        const auto generation = co_await events.next();
        bool cancelled = co_await isTaskCancelled();
        if (!generation || cancelled || weak.expired()) co_return;
        co_await refreshDeviceList(weak);
        cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        co_await refreshRuntimeSnapshot(weak, false);
        cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        co_await refreshCapabilitiesAfterHydration(weak);
    }
}

asio::awaitable<void>
DeviceRuntimeOrchestrator::runDeviceInventoryEventLoop(Weak weak, std::shared_ptr<DeviceRuntimeControlling> runtime,
                                                       Task<void> precedingStop) {
    co_await waitForStop(std::move(precedingStop));
    const bool cancelledBefore = co_await isTaskCancelled();
    if (cancelledBefore) co_return;
    // The stream keeps only the newest unread change: changes during a pass make one more pass.
    // The runtime also publishes when a new target's first readings are in: a target shown without
    // readings takes them at once, not at the periodic refresh's next look.
    auto events = co_await runtime->deviceInventoryEvents();
    while (true) {
        const auto generation = co_await events.next();
        bool cancelled = co_await isTaskCancelled();
        if (!generation || cancelled || weak.expired()) co_return;
        co_await refreshDeviceList(weak);
        cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        bool awaitingReadings = false;
        if (const auto self = weak.lock()) {
            const auto& device = *self->device_;
            awaitingReadings = device.activeGraphTargetID().has_value() && device.telemetryQuality() == "unavailable";
            // A mouse whose link went down is shown disconnected at once, not at the next pass.
            awaitingReadings = awaitingReadings || (device.isConnected() && !self->activeTargetNodeConnected());
        }
        if (awaitingReadings) co_await refreshRuntimeSnapshot(weak, false);
    }
}

// MARK: Receiver step

bool DeviceRuntimeOrchestrator::hasReceiverGraphNode() const {
    if (!deviceGraph_) return false;
    return std::any_of(deviceGraph_->nodes.begin(), deviceGraph_->nodes.end(),
                       [](const DeviceGraphNode& node) { return node.kind == "receiver"; });
}

bool DeviceRuntimeOrchestrator::activeTargetNodeConnected() const {
    if (!deviceGraph_ || !deviceGraph_->activeTargetID) return false;
    const auto& nodes = deviceGraph_->nodes;
    const auto active = std::find_if(nodes.begin(), nodes.end(), [&](const DeviceGraphNode& node) {
        return node.id == *deviceGraph_->activeTargetID;
    });
    return active != nodes.end() && active->isConnected;
}

bool DeviceRuntimeOrchestrator::shouldRefreshReceiverTarget() const {
    if (!hasReceiverGraphNode() || !deviceGraph_) return false;
    const auto& graph = *deviceGraph_;
    if (!graph.activeTargetID) return true;
    const auto active = std::find_if(graph.nodes.begin(), graph.nodes.end(),
                                     [&](const DeviceGraphNode& node) { return node.id == *graph.activeTargetID; });
    if (active == graph.nodes.end()) return true;
    if (active->kind != "target" || !active->isConnected) return true;
    // A directly connected device needs only the receivers rescanned; one behind a receiver is
    // refreshed as a whole.
    return active->parentID.has_value();
}

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshReceiverTarget() {
    return refreshReceiverTarget(weak_from_this());
}

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshReceiverTarget(Weak weak) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    std::optional<Task<void>> capabilityRefresh;
    if (const auto self = weak.lock()) {
        runtime = self->runtime_;
        if (self->capabilityRefreshTask_) capabilityRefresh = self->capabilityRefreshTask_->task;
    } else {
        co_return;
    }
    // The capability refresh a manual refresh left behind must not run against the runtime
    // together with this refresh.
    if (capabilityRefresh) {
        try {
            co_await capabilityRefresh->cancellableValue();
        } catch (const CancellationError&) {
            co_return;
        } catch (...) {
        }
    }
    bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    co_await runtime->waitForCapabilityHydration();
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    co_await refresh(weak, false);
    co_return;
}

// MARK: Periodic refresh

asio::awaitable<void> DeviceRuntimeOrchestrator::runPeriodicRefreshLoop(Weak weak, std::function<Duration()> elapsed,
                                                                        SleepFunction sleep) {
    // A cancel made in the turn that started the loop reaches this task only after its first step
    // would have run: let it land, so that a loop replaced or stopped at once makes no pass.
    const auto executor = co_await asio::this_coro::executor;
    auto turn = asio::post(executor, asio::use_awaitable);
    co_await std::move(turn);
    auto capabilityDeadline = elapsed();
    auto receiverDeadline = elapsed();
    while (true) {
        bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        {
            // Held only for the pass: never while the loop sleeps.
            auto self = weak.lock();
            if (!self) co_return;
            const bool goOn = co_await runPeriodicPass(std::move(self), elapsed, capabilityDeadline, receiverDeadline);
            if (!goOn) co_return;
        }
        cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        try {
            auto pause = sleep(periodicRefreshPause);
            co_await std::move(pause);
        } catch (...) {
            // A cancelled pause: the next pass ends the loop.
        }
    }
}

asio::awaitable<bool> DeviceRuntimeOrchestrator::runPeriodicPass(std::shared_ptr<DeviceRuntimeOrchestrator> self,
                                                                 const std::function<Duration()>& elapsed,
                                                                 Duration& capabilityDeadline,
                                                                 Duration& receiverDeadline) {
    const auto interval = self->settings_->refreshIntervalSeconds();
    if (interval <= 0) co_return true;
    const auto intervalAtLeast = [&self](int64_t minimum) {
        return periodOf(self->settings_->refreshIntervalSeconds(), minimum);
    };

    co_await self->refreshDeviceList();
    bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return false;

    if (self->hasReceiverGraphNode() && elapsed() >= receiverDeadline) {
        const bool refreshesTarget = self->shouldRefreshReceiverTarget();
        if (refreshesTarget) {
            co_await self->refreshReceiverTarget();
        } else {
            co_await self->runtime_->rescanConnectedReceivers();
        }
        cancelled = co_await isTaskCancelled();
        if (cancelled) co_return false;
        const auto period = intervalAtLeast(receiverStepMinimumSeconds);
        receiverDeadline = elapsed() + period;
        if (refreshesTarget) {
            // The refresh re-read the target already.
            capabilityDeadline = elapsed() + period;
            co_return true;
        }
    }

    co_await self->refreshRuntimeSnapshot(false);
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return false;
    if (elapsed() < capabilityDeadline) co_return true;

    co_await self->readDPI();
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return false;
    co_await self->readPollingRate();
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return false;
    co_await self->refreshWheelState();
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return false;
    co_await self->refreshButtonControls();
    cancelled = co_await isTaskCancelled();
    if (cancelled) co_return false;
    co_await self->refreshRuntimeProfiles();
    capabilityDeadline = elapsed() + intervalAtLeast(capabilityRereadMinimumSeconds);
    co_return true;
}

} // namespace korvel
