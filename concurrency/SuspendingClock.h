#pragma once

#include "concurrency/Clock.h"

#include <asio/any_io_executor.hpp>

#include <memory>

namespace korvel {

namespace detail {
class TimerQueue;
struct TimerQueueStatistics;
} // namespace detail

// The system clock on CLOCK_MONOTONIC: stops while the system sleeps. Its timers share one timerfd
// on that clock; timer work runs on the given executor (the global queue).
class SuspendingClock final : public Clock {
public:
    explicit SuspendingClock(asio::any_io_executor timerExecutor);
    ~SuspendingClock() override;

    Instant now() const override;
    TimerToken schedule(Instant deadline, std::function<void()> work) override;

    // How often the timer was armed and woke the executor, for benchmarks and diagnostics.
    detail::TimerQueueStatistics timerStatistics() const;

private:
    const std::shared_ptr<detail::TimerQueue> timers_;
};

} // namespace korvel
