#pragma once

#include "concurrency/Clock.h"

#include <asio/any_io_executor.hpp>

namespace korvel {

// The system clock on CLOCK_BOOTTIME: keeps counting while the system sleeps (circuit breaker, back-off, uptime).
// Timer work runs on the given executor (the global queue).
class ContinuousClock final : public Clock {
public:
    explicit ContinuousClock(asio::any_io_executor timerExecutor);

    Instant now() const override;
    TimerToken schedule(Instant deadline, std::function<void()> work) override;

private:
    asio::any_io_executor executor_;
};

} // namespace korvel
