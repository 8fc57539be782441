#pragma once

#include "platform/power/SystemWakeObserving.h"

#include <asio/any_io_executor.hpp>

#include <atomic>
#include <memory>

namespace korvel {

// The handler of one observation and the guard that keeps it from running once the observation
// ended: a wake posted before stop() reaches the executor only after stop() returned.
class SystemWakeDelivery : public std::enable_shared_from_this<SystemWakeDelivery> {
public:
    static std::shared_ptr<SystemWakeDelivery> make(asio::any_io_executor executor,
                                                    SystemWakeObserving::WakeHandler onWake);

    // Any thread. Posts the handler to the executor; it runs only if end() has not been called by then.
    void post();
    // Any thread; the handler is not called after this, except by a call already running on
    // another thread.
    void end();
    bool isActive() const;

private:
    SystemWakeDelivery(asio::any_io_executor executor, SystemWakeObserving::WakeHandler onWake)
        : executor_(std::move(executor)),
          onWake_(std::move(onWake)) {}

    const asio::any_io_executor executor_;
    const SystemWakeObserving::WakeHandler onWake_;
    std::atomic<bool> active_{true};
};

} // namespace korvel
