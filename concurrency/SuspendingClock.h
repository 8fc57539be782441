#pragma once

#include "concurrency/Clock.h"

#include <asio/any_io_executor.hpp>

namespace korvel {

// The system clock on CLOCK_MONOTONIC: stops while the system sleeps.
// Timer work runs on the given executor (the global queue).
class SuspendingClock final : public Clock {
public:
    explicit SuspendingClock(asio::any_io_executor timerExecutor);

    Instant now() const override;
    TimerToken schedule(Instant deadline, std::function<void()> work) override;

private:
    asio::any_io_executor executor_;
};

} // namespace korvel
