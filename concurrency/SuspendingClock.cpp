/*
 * Forwards every Clock call to one TimerQueue on CLOCK_MONOTONIC, whose due work runs on the given
 * executor.
 */
#include "concurrency/SuspendingClock.h"

#include "concurrency/detail/TimerQueue.h"

namespace korvel {

SuspendingClock::SuspendingClock(asio::any_io_executor timerExecutor)
    : timers_(detail::TimerQueue::make(CLOCK_MONOTONIC, std::move(timerExecutor))) {}

// Timers still pending fire after this; with none pending, the queue's wait ends and the queue
// goes.
SuspendingClock::~SuspendingClock() { timers_->release(); }

Instant SuspendingClock::now() const { return timers_->now(); }

TimerToken SuspendingClock::schedule(Instant deadline, std::function<void()> work) {
    return timers_->schedule(deadline, std::move(work));
}

detail::TimerQueueStatistics SuspendingClock::timerStatistics() const { return timers_->statistics(); }

} // namespace korvel
