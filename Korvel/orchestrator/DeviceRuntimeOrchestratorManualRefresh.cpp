/*
 * Runs a user's device refresh, or the runtime's own, as one shared task that races a worker
 * against a time-out, and turns its outcome into refresh feedback that stays up for a short hold.
 * refresh joins a refresh already in flight or spawns raceManualRefresh. That starts
 * runManualRefresh and a time-out sleep on the main executor and takes whichever first finishes a
 * DeviceRefreshRace. runManualRefresh reads telemetry, asks the runtime to rediscover, selects the
 * user's receiver slot again and, when it ends well, leaves a capability follow-up in
 * capabilityRefreshTask_. Generation counters let only the newest manual caller write feedback,
 * and a running wake recovery makes a refresh end as cancelled.
 */
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"
#include "concurrency/detail/OneShot.h"
#include "platform/identity/UUIDGenerating.h"
#include "platform/log/Logger.h"

#include <asio/cancellation_signal.hpp>

#include <chrono>
#include <utility>

namespace korvel {

namespace {

// The first of the worker, the time-out and a cancellation to finish decides the refresh; every
// later finish is ignored. It lives on the main executor, which is serial, so it needs no lock.
class DeviceRefreshRace {
public:
    // Only the first call stores a result; a waiter registered before it is woken with that result
    // and released, so it is woken at most once.
    void finish(DeviceRefreshResult result) {
        if (result_) return;
        result_ = result;
        if (auto waiter = std::exchange(waiter_, nullptr)) waiter->succeed(std::move(result));
    }

    // The result at once when it is decided, else when it will be.
    void wait(std::shared_ptr<detail::OneShot<DeviceRefreshResult>> waiter) {
        // A waiter that arrives after the decision gets a copy of the result at once; otherwise it
        // is kept until the next finish answers it.
        if (result_) {
            waiter->succeed(*result_);
            return;
        }
        waiter_ = std::move(waiter);
    }

private:
    // Empty means undecided; set once, by the first finish.
    std::optional<DeviceRefreshResult> result_;
    std::shared_ptr<detail::OneShot<DeviceRefreshResult>> waiter_;
};

// Waits for the race. A cancellation of the waiting task, before or during the wait, runs
// `onCancel`, which decides the race.
asio::awaitable<DeviceRefreshResult> waitForRefreshRace(std::shared_ptr<DeviceRefreshRace> race,
                                                        std::function<void()> onCancel) {
    // A task cancelled before it starts waiting never sees the slot fire, so onCancel runs here;
    // in the refresh's use it decides the race, and the wait below then returns at once.
    const bool cancelledBefore = co_await isTaskCancelled();
    if (cancelledBefore) onCancel();
    auto start = [race, onCancel](std::shared_ptr<detail::OneShot<DeviceRefreshResult>> waiter,
                                  asio::cancellation_slot slot) {
        // The handler is bound only when the awaiting operation has a cancellation slot; a cancel
        // during the wait then calls onCancel, whose finish answers the stored waiter.
        if (slot.is_connected()) slot.assign([onCancel](asio::cancellation_type) { onCancel(); });
        race->wait(std::move(waiter));
    };
    auto result = co_await detail::awaitOneShot<DeviceRefreshResult>(std::move(start));
    co_return result;
}

asio::awaitable<void> finishRefreshRaceWith(std::shared_ptr<DeviceRefreshRace> race,
                                            asio::awaitable<DeviceRefreshResult> refresh) {
    // The runtime calls of a refresh never fail; should one throw, the refresh still ends now
    // instead of holding every caller until the time-out.
    auto result = DeviceRefreshResult::cancelled();
    try {
        result = co_await std::move(refresh);
    } catch (...) {
    }
    // Reached on success and after any exception alike; if the time-out or a cancel already
    // decided the race, this finish is ignored.
    race->finish(std::move(result));
    co_return;
}

asio::awaitable<void> finishRefreshRaceAfter(std::shared_ptr<DeviceRefreshRace> race, Clock* clock, Duration timeout) {
    // A cancelled sleep, because the worker finished first or the shared refresh was cancelled,
    // returns without touching the race; only a full sleep reports the time-out.
    try {
        co_await sleepFor(*clock, timeout);
    } catch (const CancellationError&) {
        co_return;
    }
    race->finish(DeviceRefreshResult::timedOut());
    co_return;
}

// True when the refresh must stop here: its task was cancelled or the orchestrator is gone.
asio::awaitable<bool> manualRefreshStopped(std::weak_ptr<DeviceRuntimeOrchestrator> weak) {
    const bool cancelled = co_await isTaskCancelled();
    co_return cancelled || weak.expired();
}

// A degraded refresh shows as incomplete; a kind outside the switch falls through to cancelled.
DeviceRefreshFeedbackState manualRefreshFeedback(const DeviceRefreshResult& result) {
    switch (result.kind) {
    case DeviceRefreshResult::Kind::refreshed: return DeviceRefreshFeedbackState::refreshed;
    case DeviceRefreshResult::Kind::degraded: return DeviceRefreshFeedbackState::incomplete;
    case DeviceRefreshResult::Kind::timedOut: return DeviceRefreshFeedbackState::timedOut;
    case DeviceRefreshResult::Kind::cancelled: return DeviceRefreshFeedbackState::cancelled;
    }
    return DeviceRefreshFeedbackState::cancelled;
}

// duration_cast truncates toward zero, so 1.9 ms is logged as 1.
long manualRefreshMilliseconds(Duration elapsed) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// How long the final feedback stays up before resetRefreshFeedback sets it back to idle.
constexpr auto manualRefreshFeedbackHold = std::chrono::milliseconds(800);

} // namespace

asio::awaitable<DeviceRefreshResult> DeviceRuntimeOrchestrator::refresh(bool manual) {
    return refresh(weak_from_this(), manual);
}

asio::awaitable<DeviceRefreshResult> DeviceRuntimeOrchestrator::refresh(Weak weak, bool manual) {
    Task<DeviceRefreshResult> task;
    std::optional<uint64_t> createdTask;
    int64_t generation = 0;
    if (const auto self = weak.lock()) {
        // While wake recovery runs, no refresh starts and no feedback changes: the caller gets
        // cancelled at once.
        if (self->wakeRecoveryTask_) co_return DeviceRefreshResult::cancelled();
        if (manual) {
            // Each manual call takes a new generation; only the call whose generation is still the
            // newest when the shared task ends writes the final feedback. Example: clicks A and B
            // join one task with generations 1 and 2; when it ends, A sees 2, not 1, and leaves
            // the feedback to B.
            self->increment(self->manualRefreshGeneration_, Field::manualRefreshGeneration);
            generation = self->manualRefreshGeneration_;
            // A reset still pending from an earlier refresh would set the new refreshing state
            // back to idle, so it is cancelled and dropped.
            if (self->refreshFeedbackResetTask_) self->refreshFeedbackResetTask_->task.cancel();
            self->changes_.assign(self->refreshFeedbackResetTask_, std::nullopt, Field::refreshFeedbackResetTask);
            self->changes_.assign(self->isRefreshing_, true, Field::isRefreshing);
            self->changes_.assign(self->refreshFeedback_, DeviceRefreshFeedbackState::refreshing,
                                  Field::refreshFeedback);
        }
        // Callers share one refresh in flight, so the reprobe flag is that of the call that
        // spawned it; a manual call that joins a non-manual refresh gets no reprobe.
        if (self->manualRefreshTask_) {
            task = self->manualRefreshTask_->task;
        } else {
            auto handle = self->spawn(raceManualRefresh(weak, manual));
            task = handle.task;
            createdTask = handle.identity;
            self->changes_.assign(self->manualRefreshTask_, std::move(handle), Field::manualRefreshTask);
        }
    } else {
        co_return DeviceRefreshResult::cancelled();
    }

    // Every caller that joined the task gets the same result from it.
    const auto result = co_await task.value();

    const auto self = weak.lock();
    if (!self) co_return result;
    // Stop or wake recovery may have cleared the field and a newer refresh taken it since.
    if (createdTask && self->manualRefreshTask_ && self->manualRefreshTask_->identity == *createdTask) {
        self->changes_.assign(self->manualRefreshTask_, std::nullopt, Field::manualRefreshTask);
    }
    if (manual && self->manualRefreshGeneration_ == generation) {
        self->changes_.assign(self->isRefreshing_, false, Field::isRefreshing);
        self->changes_.assign(self->refreshFeedback_, manualRefreshFeedback(result), Field::refreshFeedback);
        // The reset is keyed to this generation, so a newer manual refresh that starts within the
        // hold keeps its own feedback.
        auto reset = self->spawn(resetRefreshFeedback(weak, &self->clock_, generation));
        self->changes_.assign(self->refreshFeedbackResetTask_, std::move(reset), Field::refreshFeedbackResetTask);
    }
    co_return result;
}

asio::awaitable<DeviceRefreshResult> DeviceRuntimeOrchestrator::raceManualRefresh(Weak weak, bool reprobe) {
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    const auto race = std::make_shared<DeviceRefreshRace>();
    std::optional<UUID> id;
    Task<void> worker;
    Task<void> timeout;
    if (const auto self = weak.lock()) {
        runtime = self->runtime_;
        // The id names this refresh's rediscovery to the runtime, so a time-out or cancel can
        // withdraw exactly that request.
        id = self->uuids_->makeUUID();
        // Worker and time-out run as separate tasks on the main executor, where the race lives;
        // both finish the same race and only the first counts.
        worker = spawnTask(self->mainExecutor_, finishRefreshRaceWith(race, runManualRefresh(weak, *id, reprobe)));
        timeout =
            spawnTask(self->mainExecutor_, finishRefreshRaceAfter(race, &self->clock_, self->manualRefreshTimeout_));
    } else {
        co_return DeviceRefreshResult::cancelled();
    }

    // Only a cancellation of this task, the shared refresh, reaches the race; a caller that
    // merely waits for it does not.
    std::function<void()> onCancel = [weakRace = std::weak_ptr(race), worker, timeout] {
        worker.cancel();
        timeout.cancel();
        if (const auto race = weakRace.lock()) race->finish(DeviceRefreshResult::cancelled());
    };
    const auto result = co_await waitForRefreshRace(race, std::move(onCancel));
    // Stops whichever of the two is still running: the time-out after the worker finished, or the
    // worker after a time-out or cancel.
    worker.cancel();
    timeout.cancel();

    // A refresh that did not end on its own may leave the runtime's rediscovery running, so it is
    // withdrawn by the id the worker used.
    if (result.kind == DeviceRefreshResult::Kind::timedOut || result.kind == DeviceRefreshResult::Kind::cancelled) {
        co_await runtime->cancelManualRediscovery(*id);
    }
    co_return result;
}

asio::awaitable<DeviceRefreshResult> DeviceRuntimeOrchestrator::runManualRefresh(Weak weak, UUID id, bool reprobe) {
    const auto cancelled = DeviceRefreshResult::cancelled();
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    Clock* clock = nullptr;
    Instant start;
    int64_t lifecycle = 0;
    int64_t selection = 0;
    std::optional<DeviceGraphNode> previous;
    bool connected = false;
    if (const auto self = weak.lock()) {
        if (self->wakeRecoveryTask_) co_return cancelled;
        clock = &self->clock_;
        start = clock->now();
        // These generations let later steps notice a device list reset, or a selection the user
        // made, while this refresh ran.
        lifecycle = self->deviceListLifecycleGeneration_;
        selection = self->selectionGeneration_;
        // A capability follow-up left by an earlier refresh is stopped so it does not call the
        // runtime during this one; a new one starts at the end.
        if (self->capabilityRefreshTask_) self->capabilityRefreshTask_->task.cancel();
        self->changes_.assign(self->capabilityRefreshTask_, std::nullopt, Field::capabilityRefreshTask);
        // The active target node is copied before the rediscovery so that its receiver slot can be
        // found again afterwards.
        if (const auto& graph = self->deviceGraph_; graph && graph->activeTargetID) {
            for (const auto& node : graph->nodes) {
                if (node.id != *graph->activeTargetID) continue;
                previous = node;
                break;
            }
        }
        connected = self->device_->isConnected();
        runtime = self->runtime_;
    } else {
        co_return cancelled;
    }

    bool stopped = false;
    // Only the user's refresh reads the telemetry again: the runtime's own refresh keeps it current
    // for the periodic one, whose rediscovery keeps a target that is still in place.
    if (connected) {
        // Skipped when nothing was connected: there is then no target to read until the
        // rediscovery finds one.
        co_await refreshRuntimeSnapshot(weak, reprobe);
        stopped = co_await manualRefreshStopped(weak);
        if (stopped) co_return cancelled;
    }
    co_await runtime->requestManualRediscovery(id);
    stopped = co_await manualRefreshStopped(weak);
    if (stopped) co_return cancelled;
    co_await refreshDeviceList(weak);
    stopped = co_await manualRefreshStopped(weak);
    if (stopped) co_return cancelled;

    // The rediscovery may have moved the runtime to another target; a receiver slot the user had
    // (same receiver, same device index) is selected again while it is connected.
    std::optional<std::string> restored;
    // Skipped when the user selected something meanwhile or the old target was not connected. The
    // first connected target with the old parent and device index wins, and it is chosen only when
    // it is not already active. Example: a mouse at index 2 on receiver R that the rediscovery
    // left unselected is selected again.
    if (const auto self = weak.lock();
        self && self->selectionGeneration_ == selection && previous && previous->isConnected && self->deviceGraph_) {
        const auto& graph = *self->deviceGraph_;
        for (const auto& node : graph.nodes) {
            if (node.kind != "target" || !node.isConnected || node.deviceIndex != previous->deviceIndex ||
                node.parentID != previous->parentID) {
                continue;
            }
            if (graph.activeTargetID != node.id) restored = node.id;
            break;
        }
    }
    if (restored) {
        co_await performTargetSelection(weak, std::move(*restored), selection);
        stopped = co_await manualRefreshStopped(weak);
        if (stopped) co_return cancelled;
    }

    stopped = co_await manualRefreshStopped(weak);
    if (stopped) co_return cancelled;
    // Read again after any reselection, so the outcome describes the target that is active now.
    co_await refreshRuntimeSnapshot(weak, reprobe);
    stopped = co_await manualRefreshStopped(weak);
    if (stopped) co_return cancelled;
    log().info("Manual refresh telemetry ready duration_ms={}", manualRefreshMilliseconds(clock->now() - start));

    const auto self = weak.lock();
    // A list reset or wake recovery during the refresh means the outcome describes an old device,
    // so it counts as cancelled and starts no follow-up.
    if (!self || self->deviceListLifecycleGeneration_ != lifecycle || self->wakeRecoveryTask_) co_return cancelled;
    // Kept in capabilityRefreshTask_ so that the next refresh or a receiver target refresh can
    // wait for it or cancel it; it keeps running after this result is returned.
    auto capabilities = self->spawn(refreshCapabilitiesAfterManualRefresh(weak));
    self->changes_.assign(self->capabilityRefreshTask_, std::move(capabilities), Field::capabilityRefreshTask);

    // Outcome order: a current error first, then no connection, then telemetry quality; only
    // stable telemetry counts as refreshed.
    if (auto error = self->currentErrorText()) co_return DeviceRefreshResult::degraded(std::move(*error));
    const auto& device = *self->device_;
    if (!device.isConnected()) co_return DeviceRefreshResult::degraded("No active mouse found");
    if (device.telemetryQuality() == "stable") co_return DeviceRefreshResult::refreshed();
    if (device.telemetryQuality() == "degraded") {
        co_return DeviceRefreshResult::degraded("Some device values could not be verified");
    }
    co_return DeviceRefreshResult::degraded("Device telemetry is unavailable");
}

asio::awaitable<void> DeviceRuntimeOrchestrator::resetRefreshFeedback(Weak weak, Clock* clock, int64_t generation) {
    try {
        co_await sleepFor(*clock, manualRefreshFeedbackHold);
    } catch (const CancellationError&) {
        co_return;
    }
    // Cancellation is checked again after the sleep, and a different generation means a newer
    // manual refresh owns the feedback, so it is left alone.
    const bool cancelled = co_await isTaskCancelled();
    const auto self = weak.lock();
    if (cancelled || !self || self->manualRefreshGeneration_ != generation) co_return;
    self->changes_.assign(self->refreshFeedback_, DeviceRefreshFeedbackState::idle, Field::refreshFeedback);
    self->changes_.assign(self->refreshFeedbackResetTask_, std::nullopt, Field::refreshFeedbackResetTask);
    co_return;
}

asio::awaitable<void> DeviceRuntimeOrchestrator::refreshCapabilitiesAfterManualRefresh(Weak weak) {
    Clock* clock = nullptr;
    if (const auto self = weak.lock()) {
        clock = &self->clock_;
    } else {
        co_return;
    }
    // Times only the capability reads; nothing is logged when the task was cancelled.
    const auto start = clock->now();
    co_await refreshCapabilitiesAfterHydration(weak);
    const bool cancelled = co_await isTaskCancelled();
    if (cancelled) co_return;
    log().info("Manual refresh optional capabilities ready duration_ms={}",
               manualRefreshMilliseconds(clock->now() - start));
    co_return;
}

} // namespace korvel
