#pragma once

#include "Korvel/profiles/PointerMotionObserving.h"
#include "platform/pointer/PointerMotionMonitoring.h"

#include <asio/any_io_executor.hpp>

#include <cstddef>
#include <memory>
#include <vector>

namespace korvel {

// The pointer-motion observer over the system's motion monitors. Each delta reaches `onMotion`
// through a task of its own on the main executor, after the monitor's handler has returned and in
// the order of the events. Main thread only.
class SystemPointerMotionObserver final : public PointerMotionObserving,
                                          public std::enable_shared_from_this<SystemPointerMotionObserver> {
public:
    // Monitors hold the observer weakly, so it must live in a shared_ptr.
    static std::shared_ptr<SystemPointerMotionObserver> make(asio::any_io_executor mainExecutor,
                                                             std::shared_ptr<PointerMotionMonitoring> system);

    const MotionHandler& onMotion() const override { return onMotion_; }
    void setOnMotion(MotionHandler handler) override { onMotion_ = std::move(handler); }
    void start() override;
    void stop() override;

    // Monitors installed by the last start and not yet stopped.
    std::size_t monitorCount() const { return monitors_.size(); }

private:
    SystemPointerMotionObserver(asio::any_io_executor mainExecutor, std::shared_ptr<PointerMotionMonitoring> system);

    asio::any_io_executor mainExecutor_;
    std::shared_ptr<PointerMotionMonitoring> system_;
    MotionHandler onMotion_;
    // Dropping a monitor removes it, so destroying the observer removes them too.
    std::vector<std::unique_ptr<PointerMotionMonitoring::Monitor>> monitors_;
};

} // namespace korvel
