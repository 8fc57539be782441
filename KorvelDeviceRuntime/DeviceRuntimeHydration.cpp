#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "features/ResolveDeviceNameUseCase.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace korvel {

namespace hydration_operations {

// Nothing is ever sent into the stream: the placeholder ends when its sending end is finished or
// its task is cancelled.
asio::awaitable<void> awaitFirstElement(AsyncStream<std::monostate> stream) {
    const auto element = co_await stream.next();
    (void)element;
    co_return;
}

// A stream cannot be copied out of a task: it travels in a shared box.
asio::awaitable<std::shared_ptr<AsyncStream<int64_t>>> makeStreamBox(std::shared_ptr<DeviceRuntime> self) {
    co_return std::make_shared<AsyncStream<int64_t>>(self->makeCapabilityHydrationEventStream());
}

// Truncated to whole milliseconds.
int64_t elapsedMilliseconds(const Clock& uptime, Instant start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(uptime.now() - start).count();
}

// The optional stage's steps in order; a step without a guard runs right after the one before it,
// so the wheel's two reads always go together. A run for the missing lists only takes the steps
// that read a list, and only while it is missing.
enum class StepList { none, dpi, reportRate, controls };
struct OptionalStep {
    asio::awaitable<void> (DeviceRuntime::*load)();
    bool guarded;
    StepList list;
};
constexpr OptionalStep optionalSteps[] = {
    {&DeviceRuntime::loadDPICapabilities, true, StepList::dpi},
    // The telemetry takes the DPI list just loaded as one of its inputs.
    {&DeviceRuntime::refreshTelemetryWithDPIList, true, StepList::none},
    {&DeviceRuntime::loadPollingRateCapabilities, true, StepList::reportRate},
    {&DeviceRuntime::loadSmartShiftState, true, StepList::none},
    {&DeviceRuntime::loadHiResWheelState, false, StepList::none},
    {&DeviceRuntime::loadButtonCapabilities, true, StepList::controls},
};

} // namespace hydration_operations

asio::awaitable<void> DeviceRuntime::refreshTelemetryWithDPIList() {
    // The commit cleared every reading, so what is here was read by this adoption's core stage.
    const auto accepts = [this](const std::optional<int64_t>& dpi) {
        return dpi && (!dpiList_ || dpiList_->empty() ||
                       std::find(dpiList_->begin(), dpiList_->end(), *dpi) != dpiList_->end());
    };
    const bool standing = batteryPercent_ && pollingRateHz_ && accepts(currentDPI_) &&
                          (!defaultDPI_ || defaultDPI_ == currentDPI_ || accepts(defaultDPI_));
    if (standing) co_return;
    co_await refreshTelemetry();
}

const Logger& DeviceRuntime::hydrationLogger() {
    static const Logger logger{"com.velkarin.korvel", "DeviceRuntime.AdoptionHydration"};
    return logger;
}

int64_t DeviceRuntime::prepareCapabilityHydration() {
    cancelCapabilityHydration();
    auto [stream, continuation] = AsyncStream<std::monostate>::make(StreamBuffering::unbounded());
    capabilityHydrationPendingContinuation_ = std::move(continuation);
    capabilityHydrationPendingGeneration_ = capabilityHydrationGeneration_;
    auto placeholder = hydration_operations::awaitFirstElement(std::move(stream));
    capabilityHydrationTask_ = spawnTask(asio::any_io_executor(strand_), std::move(placeholder));
    return capabilityHydrationGeneration_;
}

void DeviceRuntime::cancelCapabilityHydration() {
    ++capabilityHydrationGeneration_;
    if (capabilityHydrationPendingContinuation_) capabilityHydrationPendingContinuation_->finish();
    capabilityHydrationPendingContinuation_.reset();
    capabilityHydrationPendingGeneration_.reset();
    if (capabilityHydrationTask_) capabilityHydrationTask_->cancel();
    capabilityHydrationTask_.reset();
}

asio::awaitable<bool> DeviceRuntime::isCoreHydrationCurrent(int64_t discoveryGeneration,
                                                            AdoptionDeviceReference device) {
    const bool cancelled = co_await isTaskCancelled();
    co_return !cancelled && discoveryGeneration_ == discoveryGeneration && target_.activeDeviceRef &&
        *target_.activeDeviceRef == device.device;
}

asio::awaitable<void> DeviceRuntime::startCapabilityHydration(int64_t discoveryGeneration,
                                                              AdoptionDeviceReference device,
                                                              int64_t hydrationGeneration) {
    const auto start = continuousClock_->now();
    bool current = co_await isCoreHydrationCurrent(discoveryGeneration, device);
    if (current) {
        const auto request = pairedNameResolutionRequest(discoveryGeneration);
        const auto handle = deviceHandle_;
        if (request && handle) {
            const ResolveDeviceNameUseCase resolve;
            auto name = co_await resolve.execute(*handle, request->deviceIndex, request->featureIndex);
            if (name) co_await applyResolvedPairedName(std::move(*name), *request);
        }
        current = co_await isCoreHydrationCurrent(discoveryGeneration, device);
    }
    if (current) {
        co_await refreshTelemetry();
        current = co_await isCoreHydrationCurrent(discoveryGeneration, device);
    }
    if (!current) {
        // Only its own announcement: a newer one belongs to the adoption that superseded this one.
        if (capabilityHydrationPendingGeneration_ == hydrationGeneration) cancelCapabilityHydration();
        co_return;
    }
    startPeriodicRefresh();
    hydrationLogger().info("Adoption core telemetry ready duration_ms={}",
                           hydration_operations::elapsedMilliseconds(*continuousClock_, start));
    startOptionalCapabilityHydration(discoveryGeneration);
    // The target's first readings are in: subscribers look again now, not at their next pass.
    deviceInventoryEvents_->publish();
    co_return;
}

void DeviceRuntime::startOptionalCapabilityHydration(int64_t discoveryGeneration, bool missingOnly) {
    // Ends the announcement: its waiters wake, see the generation moved and wait for this stage.
    cancelCapabilityHydration();
    const int64_t generation = capabilityHydrationGeneration_;
    auto stage = runOptionalCapabilityHydration(weak_from_this(), discoveryGeneration, generation, missingOnly);
    capabilityHydrationTask_ = spawnTask(asio::any_io_executor(strand_), std::move(stage));
}

void DeviceRuntime::announceCapabilityHydrationCompleted() {
    const int64_t completed = ++capabilityHydrationCompletionGeneration_;
    for (const auto& [id, continuation] : capabilityHydrationEventContinuations_) continuation.yield(completed);
}

asio::awaitable<bool> DeviceRuntime::isOptionalHydrationCurrent(int64_t discoveryGeneration, int64_t generation) const {
    const bool cancelled = co_await isTaskCancelled();
    co_return !cancelled && capabilityHydrationGeneration_ == generation && discoveryGeneration_ == discoveryGeneration;
}

// Holds the runtime only for one step at a time: a runtime that is gone ends the stage.
asio::awaitable<void> DeviceRuntime::runOptionalCapabilityHydration(std::weak_ptr<DeviceRuntime> weakSelf,
                                                                    int64_t discoveryGeneration, int64_t generation,
                                                                    bool missingOnly) {
    using hydration_operations::StepList;
    std::optional<Instant> start;
    for (const auto& step : hydration_operations::optionalSteps) {
        auto self = weakSelf.lock();
        if (!self) co_return;
        if (!start) start = self->continuousClock_->now();
        if (missingOnly) {
            const bool missing = (step.list == StepList::dpi && !self->dpiList_) ||
                                 (step.list == StepList::reportRate && !self->pollingRateList_) ||
                                 (step.list == StepList::controls && self->buttonMappings_.empty());
            if (!missing) continue;
        }
        if (step.guarded) {
            const bool current = co_await self->isOptionalHydrationCurrent(discoveryGeneration, generation);
            if (!current) co_return;
        }
        auto load = ((*self).*(step.load))();
        co_await std::move(load);
    }
    auto self = weakSelf.lock();
    if (!self) co_return;
    const bool current = co_await self->isOptionalHydrationCurrent(discoveryGeneration, generation);
    if (!current) co_return;
    hydrationLogger().info("Optional capabilities ready duration_ms={}",
                           hydration_operations::elapsedMilliseconds(*self->continuousClock_, *start));
    self->announceCapabilityHydrationCompleted();
    co_return;
}

asio::awaitable<std::optional<DeviceRuntime::AwaitedCapabilityHydration>>
DeviceRuntime::awaitedCapabilityHydration(std::shared_ptr<DeviceRuntime> self) {
    if (!self->capabilityHydrationTask_) co_return std::nullopt;
    co_return AwaitedCapabilityHydration{*self->capabilityHydrationTask_, self->capabilityHydrationGeneration_};
}

asio::awaitable<int64_t> DeviceRuntime::capabilityHydrationGenerationNow(std::shared_ptr<DeviceRuntime> self) {
    co_return self->capabilityHydrationGeneration_;
}

asio::awaitable<void> DeviceRuntime::waitForCapabilityHydration() {
    for (;;) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        auto look = awaitedCapabilityHydration(shared_from_this());
        const auto awaited = co_await runOn(strand_, std::move(look));
        if (!awaited) co_return;
        // Off the strand, so the hydration waited for can go on; the caller's cancellation ends
        // the wait at once.
        bool interrupted = false;
        try {
            co_await awaited->task.cancellableValue();
        } catch (const CancellationError&) {
            interrupted = true;
        } catch (...) {
            // The stages never fail; an error would still mean the task has ended.
        }
        if (interrupted) co_return;
        auto lookAgain = capabilityHydrationGenerationNow(shared_from_this());
        const auto generation = co_await runOn(strand_, std::move(lookAgain));
        const bool cancelledNow = co_await isTaskCancelled();
        if (generation == awaited->generation || cancelledNow) co_return;
    }
}

asio::awaitable<AsyncStream<int64_t>> DeviceRuntime::capabilityHydrationEvents() {
    auto operation = hydration_operations::makeStreamBox(shared_from_this());
    auto box = co_await runOn(strand_, std::move(operation));
    co_return std::move(*box);
}

AsyncStream<int64_t> DeviceRuntime::makeCapabilityHydrationEventStream() {
    const UUID id = uuids_->makeUUID();
    const int64_t completed = capabilityHydrationCompletionGeneration_;
    auto [stream, continuation] = AsyncStream<int64_t>::make(StreamBuffering::unbounded());
    // May run on any thread: only the holder of the id removes it, on the strand, and never keeps
    // the runtime alive for it.
    continuation.setOnTermination([weakSelf = weak_from_this(), strand = strand_, id](StreamTermination) {
        asio::post(strand, [weakSelf, id] {
            if (auto self = weakSelf.lock()) self->removeCapabilityHydrationContinuation(id);
        });
    });
    if (completed > 0) continuation.yield(completed);
    capabilityHydrationEventContinuations_.insert_or_assign(id, std::move(continuation));
    return std::move(stream);
}

void DeviceRuntime::removeCapabilityHydrationContinuation(const UUID& id) {
    capabilityHydrationEventContinuations_.erase(id);
}

void DeviceRuntime::finishCapabilityHydrationEventStreams() {
    auto finishing = std::move(capabilityHydrationEventContinuations_);
    capabilityHydrationEventContinuations_.clear();
    for (const auto& [id, continuation] : finishing) continuation.finish();
    finishDeviceInventoryEventStreams();
}

} // namespace korvel
