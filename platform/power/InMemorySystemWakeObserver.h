#pragma once

#include "platform/power/SystemWakeObserving.h"

#include <memory>

namespace korvel {

class SystemWakeDelivery;

// Wakes that a test reports by hand. Like the real observer, a wake reaches the handler through its
// executor, and not at all once stop() has run.
class InMemorySystemWakeObserver final : public SystemWakeObserving {
public:
    ~InMemorySystemWakeObserver() override;

    asio::awaitable<bool> start(asio::any_io_executor executor, WakeHandler onWake) override;
    void stop() override;

    // Posts one wake to the handler's executor; does nothing when not observing.
    void simulateWake();
    bool isObserving() const;

    // While set, start() observes nothing and returns false, as on a machine without logind.
    bool refuseObserving = false;

private:
    std::shared_ptr<SystemWakeDelivery> delivery_;
};

} // namespace korvel
