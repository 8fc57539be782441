#pragma once

#include "concurrency/TimerToken.h"

#include <chrono>
#include <functional>

namespace korvel {

// A point on one clock's timeline. Instants of different clocks are not comparable.
struct ClockTimeline {};
using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::time_point<ClockTimeline, Duration>;

// A monotonic clock with cancellable timers. Real clocks run timer work on their timer executor
// (the global queue); the virtual clock runs it when a test advances time.
class Clock {
public:
    virtual ~Clock() = default;

    virtual Instant now() const = 0;

    // Runs `work` once at or after `deadline`, unless the returned token cancels it first.
    virtual TimerToken schedule(Instant deadline, std::function<void()> work) = 0;

    TimerToken scheduleAfter(Duration delay, std::function<void()> work) {
        return schedule(now() + delay, std::move(work));
    }
};

} // namespace korvel
