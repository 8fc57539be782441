#include "platform/power/SystemWakeDelivery.h"

#include <asio/post.hpp>

namespace korvel {

std::shared_ptr<SystemWakeDelivery> SystemWakeDelivery::make(asio::any_io_executor executor,
                                                             SystemWakeObserving::WakeHandler onWake) {
    return std::shared_ptr<SystemWakeDelivery>(new SystemWakeDelivery(std::move(executor), std::move(onWake)));
}

void SystemWakeDelivery::post() {
    if (!isActive()) return;
    // The posted call keeps the delivery alive, so the flag is still there to be tested.
    asio::post(executor_, [self = shared_from_this()] {
        if (self->isActive()) self->onWake_();
    });
}

void SystemWakeDelivery::end() { active_.store(false); }

bool SystemWakeDelivery::isActive() const { return active_.load(); }

} // namespace korvel
