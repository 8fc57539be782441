#pragma once

#include "sim/SimulatedHIDEndpoint.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace korvel::sim {

// The set of plugged simulated endpoints; the simulated HID back-end watches it as the Linux
// back-end watches udev. Tests and the demo plug and unplug devices here.
class SimulatedHIDBus {
public:
    enum class Change { plugged, unplugged };
    using Observer = std::function<void(const std::shared_ptr<SimulatedHIDEndpoint>& endpoint, Change change)>;

    // Dropping it stops the observation.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();

    private:
        friend class SimulatedHIDBus;
        Subscription(std::weak_ptr<SimulatedHIDBus*> bus, uint64_t id) : bus_(std::move(bus)), id_(id) {}
        void reset();
        std::weak_ptr<SimulatedHIDBus*> bus_;
        uint64_t id_ = 0;
    };

    SimulatedHIDBus();
    ~SimulatedHIDBus();

    void plug(const std::shared_ptr<SimulatedHIDEndpoint>& endpoint);
    void unplug(const std::shared_ptr<SimulatedHIDEndpoint>& endpoint);
    std::vector<std::shared_ptr<SimulatedHIDEndpoint>> endpoints() const;

    // Observers run on the plugging thread, outside the bus's lock.
    [[nodiscard]] Subscription observe(Observer observer);

private:
    void removeObserver(uint64_t id);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimulatedHIDEndpoint>> endpoints_;
    std::map<uint64_t, std::shared_ptr<Observer>> observers_;
    uint64_t nextObserverID_ = 1;
    std::shared_ptr<SimulatedHIDBus*> self_; // lets subscriptions outlive the bus safely
};

} // namespace korvel::sim
