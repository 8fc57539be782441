#include "concurrency/ContinuousClock.h"

#include "concurrency/detail/PosixClockTimer.h"

namespace korvel {

namespace {
using Chrono = detail::PosixChronoClock<CLOCK_BOOTTIME>;
}

ContinuousClock::ContinuousClock(asio::any_io_executor timerExecutor) : executor_(std::move(timerExecutor)) {}

Instant ContinuousClock::now() const { return detail::instantFromClockGettime(CLOCK_BOOTTIME); }

TimerToken ContinuousClock::schedule(Instant deadline, std::function<void()> work) {
    return detail::scheduleTimer<Chrono, detail::CappedWaitTraits<Chrono>>(executor_, deadline, std::move(work));
}

} // namespace korvel
