/*
 * Each start() makes a fresh SystemWakeDelivery, and stop() ends and drops it. Wakes simulated
 * earlier but still queued on the executor therefore never reach the old handler.
 */
#include "platform/power/InMemorySystemWakeObserver.h"

#include "platform/power/SystemWakeDelivery.h"

namespace korvel {

InMemorySystemWakeObserver::~InMemorySystemWakeObserver() { stop(); }

asio::awaitable<bool> InMemorySystemWakeObserver::start(asio::any_io_executor executor, WakeHandler onWake) {
    // Ends any earlier observation, even when this start is then refused.
    stop();
    if (refuseObserving) co_return false;
    delivery_ = SystemWakeDelivery::make(std::move(executor), std::move(onWake));
    co_return true;
}

void InMemorySystemWakeObserver::stop() {
    if (!delivery_) return;
    delivery_->end();
    delivery_.reset();
}

void InMemorySystemWakeObserver::simulateWake() {
    if (delivery_) delivery_->post();
}

bool InMemorySystemWakeObserver::isObserving() const { return delivery_ != nullptr; }

} // namespace korvel
