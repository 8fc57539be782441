#include "Korvel/profiles/SystemPointerMotionObserver.h"

#include <asio/post.hpp>

namespace korvel {

SystemPointerMotionObserver::SystemPointerMotionObserver(asio::any_io_executor mainExecutor,
                                                         std::shared_ptr<PointerMotionMonitoring> system)
    : mainExecutor_(std::move(mainExecutor)),
      system_(std::move(system)) {}

std::shared_ptr<SystemPointerMotionObserver>
SystemPointerMotionObserver::make(asio::any_io_executor mainExecutor, std::shared_ptr<PointerMotionMonitoring> system) {
    return std::shared_ptr<SystemPointerMotionObserver>(
        new SystemPointerMotionObserver(std::move(mainExecutor), std::move(system)));
}

void SystemPointerMotionObserver::start() {
    if (!monitors_.empty()) return;
    // One monitor: the input event nodes carry the motion whichever application has the pointer,
    // so a second one for this application's own windows would report every delta twice.
    auto monitor = system_->addMonitor([weakSelf = weak_from_this()](double deltaX, double deltaY) {
        const auto self = weakSelf.lock();
        if (!self) return;
        asio::post(self->mainExecutor_, [weakSelf, deltaX, deltaY] {
            const auto self = weakSelf.lock();
            if (!self || !self->onMotion_) return;
            // A copy: the handler may replace itself.
            const auto onMotion = self->onMotion_;
            onMotion(deltaX, deltaY);
        });
    });
    if (monitor) monitors_.push_back(std::move(monitor));
}

void SystemPointerMotionObserver::stop() {
    // In list order, as they were installed.
    for (auto& monitor : monitors_) monitor.reset();
    monitors_.clear();
}

} // namespace korvel
