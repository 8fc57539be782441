/*
 * Forwards now, schedule and timer statistics to a timer queue on CLOCK_BOOTTIME, whose work runs
 * on the executor given at construction.
 */
#include "concurrency/ContinuousClock.h"

#include "concurrency/detail/TimerQueue.h"

namespace korvel {

ContinuousClock::ContinuousClock(asio::any_io_executor timerExecutor)
    : timers_(detail::TimerQueue::make(CLOCK_BOOTTIME, std::move(timerExecutor))) {}

// Releases the timer queue explicitly before the pointer to it is dropped.
ContinuousClock::~ContinuousClock() { timers_->release(); }

Instant ContinuousClock::now() const { return timers_->now(); }

TimerToken ContinuousClock::schedule(Instant deadline, std::function<void()> work) {
    return timers_->schedule(deadline, std::move(work));
}

detail::TimerQueueStatistics ContinuousClock::timerStatistics() const { return timers_->statistics(); }

} // namespace korvel
