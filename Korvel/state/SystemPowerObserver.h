#pragma once

#include "Korvel/state/SystemPowerObserving.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>

namespace korvel {

class SystemWakeObserving;

// The power observer over the platform's wake reports (logind on Linux). Each wake reaches
// `onWake` in a main-thread job of its own, never after stop() and never once the observer is
// gone. Main thread only.
class SystemPowerObserver final : public SystemPowerObserving,
                                  public std::enable_shared_from_this<SystemPowerObserver> {
public:
    // The wake reports hold the observer weakly, so it must live in a shared_ptr.
    static std::shared_ptr<SystemPowerObserver> make(asio::any_io_executor mainExecutor,
                                                     std::shared_ptr<SystemWakeObserving> wakes);
    ~SystemPowerObserver() override;

    SystemPowerObserver(const SystemPowerObserver&) = delete;
    SystemPowerObserver& operator=(const SystemPowerObserver&) = delete;

    const WakeHandler& onWake() const override { return onWake_; }
    void setOnWake(WakeHandler handler) override { onWake_ = std::move(handler); }
    // The observation is set up by a main-thread task; a stop before it runs cancels it.
    void start() override;
    void stop() override;

    bool isObserving() const { return observing_; }

private:
    SystemPowerObserver(asio::any_io_executor mainExecutor, std::shared_ptr<SystemWakeObserving> wakes);

    static asio::awaitable<void> beginObserving(std::weak_ptr<SystemPowerObserver> weak, uint64_t generation);
    static void deliverWake(const std::weak_ptr<SystemPowerObserver>& weak, uint64_t generation);
    bool isCurrent(uint64_t generation) const { return observing_ && generation == generation_; }

    const asio::any_io_executor mainExecutor_;
    const std::shared_ptr<SystemWakeObserving> wakes_;
    WakeHandler onWake_;
    bool observing_ = false;
    // Moves at every start and stop, so a wake of an earlier observation is dropped.
    uint64_t generation_ = 0;
};

} // namespace korvel
