/*
 * Keeps the list of plugged simulated endpoints and tells subscribed observers of each plug and
 * unplug. plug and unplug change the list and the endpoint's plugged flag under the mutex, copy
 * the observer pointers, then call the observers after the lock is released, so an observer may
 * call back into the bus. A Subscription holds an observer id and a weak pointer to a shared cell
 * holding the bus's address; dropping it removes the observer if the bus still exists.
 */
#include "sim/SimulatedHIDBus.h"

#include <algorithm>

namespace korvel::sim {

// The moved-from subscription is left with id 0, so its destructor removes nothing.
SimulatedHIDBus::Subscription::Subscription(Subscription&& other) noexcept
    : bus_(std::move(other.bus_)),
      id_(std::exchange(other.id_, 0)) {}

SimulatedHIDBus::Subscription& SimulatedHIDBus::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        // Drops this subscription's own observer before taking over the other's.
        reset();
        bus_ = std::move(other.bus_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

SimulatedHIDBus::Subscription::~Subscription() { reset(); }

void SimulatedHIDBus::Subscription::reset() {
    // The lock fails once the bus is destroyed, since self_ goes with it; id 0 marks an empty or
    // moved-from subscription.
    if (auto bus = bus_.lock(); bus && id_ != 0) (*bus)->removeObserver(id_);
    bus_.reset();
    id_ = 0;
}

SimulatedHIDBus::SimulatedHIDBus() : self_(std::make_shared<SimulatedHIDBus*>(this)) {}

SimulatedHIDBus::~SimulatedHIDBus() = default;

void SimulatedHIDBus::plug(const std::shared_ptr<SimulatedHIDEndpoint>& endpoint) {
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        // Plugging an endpoint already on the bus does nothing and notifies nobody.
        if (std::find(endpoints_.begin(), endpoints_.end(), endpoint) != endpoints_.end()) return;
        endpoints_.push_back(endpoint);
        endpoint->setPlugged(true);
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    // The copied shared pointers keep each observer alive, so one removed between the unlock and
    // this loop still runs this once.
    for (const auto& observer : observers) (*observer)(endpoint, Change::plugged);
}

void SimulatedHIDBus::unplug(const std::shared_ptr<SimulatedHIDEndpoint>& endpoint) {
    std::vector<std::shared_ptr<Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find(endpoints_.begin(), endpoints_.end(), endpoint);
        // Unplugging an endpoint that is not on the bus does nothing.
        if (found == endpoints_.end()) return;
        endpoints_.erase(found);
        endpoint->setPlugged(false);
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) (*observer)(endpoint, Change::unplugged);
}

std::vector<std::shared_ptr<SimulatedHIDEndpoint>> SimulatedHIDBus::endpoints() const {
    std::lock_guard lock(mutex_);
    return endpoints_;
}

SimulatedHIDBus::Subscription SimulatedHIDBus::observe(Observer observer) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, so 0 can stand for no subscription in Subscription::reset.
    const auto id = nextObserverID_++;
    observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return Subscription(self_, id);
}

void SimulatedHIDBus::removeObserver(uint64_t id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

} // namespace korvel::sim
