#include "concurrency/SuspendingClock.h"

#include "concurrency/detail/PosixClockTimer.h"

namespace korvel {

namespace {
using Chrono = detail::PosixChronoClock<CLOCK_MONOTONIC>;
}

SuspendingClock::SuspendingClock(asio::any_io_executor timerExecutor) : executor_(std::move(timerExecutor)) {}

Instant SuspendingClock::now() const { return detail::instantFromClockGettime(CLOCK_MONOTONIC); }

TimerToken SuspendingClock::schedule(Instant deadline, std::function<void()> work) {
    return detail::scheduleTimer<Chrono, asio::wait_traits<Chrono>>(executor_, deadline, std::move(work));
}

} // namespace korvel
