#include "Korvel/state/SystemPowerObserver.h"

#include "concurrency/Task.h"
#include "platform/power/SystemWakeObserving.h"

#include <utility>

namespace korvel {

SystemPowerObserver::SystemPowerObserver(asio::any_io_executor mainExecutor, std::shared_ptr<SystemWakeObserving> wakes)
    : mainExecutor_(std::move(mainExecutor)),
      wakes_(std::move(wakes)) {}

std::shared_ptr<SystemPowerObserver> SystemPowerObserver::make(asio::any_io_executor mainExecutor,
                                                               std::shared_ptr<SystemWakeObserving> wakes) {
    return std::shared_ptr<SystemPowerObserver>(new SystemPowerObserver(std::move(mainExecutor), std::move(wakes)));
}

SystemPowerObserver::~SystemPowerObserver() { stop(); }

void SystemPowerObserver::start() {
    if (observing_) return;
    observing_ = true;
    ++generation_;
    // Dropping the handle does not cancel the task; a later stop() makes it give up.
    spawnTask(mainExecutor_, beginObserving(weak_from_this(), generation_));
}

void SystemPowerObserver::stop() {
    if (!observing_) return;
    observing_ = false;
    ++generation_;
    // Also ends an observation whose start is still waiting for the bus.
    wakes_->stop();
}

asio::awaitable<void> SystemPowerObserver::beginObserving(std::weak_ptr<SystemPowerObserver> weak,
                                                          uint64_t generation) {
    auto self = weak.lock();
    if (!self || !self->isCurrent(generation)) co_return;
    const auto wakes = self->wakes_;
    auto executor = self->mainExecutor_;
    SystemWakeObserving::WakeHandler onWake = [weak, generation] { deliverWake(weak, generation); };
    // Not held across the wait: releasing the observer must still stop the observation.
    self.reset();
    auto starting = wakes->start(std::move(executor), std::move(onWake));
    // False means the platform cannot report wakes; it has logged why.
    [[maybe_unused]] const bool observing = co_await std::move(starting);
    co_return;
}

void SystemPowerObserver::deliverWake(const std::weak_ptr<SystemPowerObserver>& weak, uint64_t generation) {
    const auto self = weak.lock();
    if (!self || !self->isCurrent(generation) || !self->onWake_) return;
    // A copy: the handler may replace itself.
    const auto onWake = self->onWake_;
    onWake();
}

} // namespace korvel
