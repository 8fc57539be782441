/*
 * Lets asio::basic_waitable_timer wait on a POSIX clock id, with each reactor wait capped at one
 * second, and schedules one work item per asio timer. scheduleTimer links a TimerToken to its
 * timer: cancelling wakes the wait early, and the handler runs the work only when claim succeeds.
 */
#pragma once

#include "concurrency/Clock.h"

#include <asio/any_io_executor.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/wait_traits.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>

namespace korvel::detail {

template <clockid_t Id>
struct PosixChronoClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<PosixChronoClock, duration>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        timespec spec{};
        clock_gettime(Id, &spec);
        // Time points count from the clock's own origin, as Instant does, so a deadline converts
        // by its time since epoch.
        return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
    }
};

// The reactor waits on CLOCK_MONOTONIC, which stops while the system sleeps. Capping every wait
// makes a CLOCK_BOOTTIME timer notice within a second that its deadline passed during sleep.
template <typename ChronoClock>
struct CappedWaitTraits {
    static constexpr std::chrono::nanoseconds cap = std::chrono::seconds(1);

    static typename ChronoClock::duration to_wait_duration(const typename ChronoClock::duration& d) {
        return std::min<typename ChronoClock::duration>(d, cap);
    }
    static typename ChronoClock::duration to_wait_duration(const typename ChronoClock::time_point& t) {
        const auto now = ChronoClock::now();
        // A past deadline waits zero, so the wait completes at once. One 300 ms ahead waits 300
        // ms; one 90 s ahead waits 1 s, and then the timer checks again.
        if (t <= now) return typename ChronoClock::duration::zero();
        return std::min<typename ChronoClock::duration>(t - now, cap);
    }
};

inline Instant instantFromClockGettime(clockid_t id) {
    timespec spec{};
    clock_gettime(id, &spec);
    return Instant(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
}

template <typename ChronoClock, typename WaitTraits>
TimerToken scheduleTimer(const asio::any_io_executor& executor, Instant deadline, std::function<void()> work) {
    using Timer = asio::basic_waitable_timer<ChronoClock, WaitTraits>;
    auto state = std::make_shared<TimerToken::State>();
    auto timer = std::make_shared<Timer>(executor, typename ChronoClock::time_point(deadline.time_since_epoch()));
    {
        std::lock_guard lock(state->mutex);
        // This reference is weak because the handler below holds the timer until it runs.
        // Cancelling ends the wait with an error.
        state->onCancel = [weakTimer = std::weak_ptr<Timer>(timer)] {
            if (auto timer = weakTimer.lock()) timer->cancel();
        };
    }
    timer->async_wait([timer, state, work = std::move(work)](const std::error_code&) {
        // The error code is ignored: after a cancel, claim fails and the work is skipped.
        if (state->claim()) work();
    });
    return TimerToken(std::move(state));
}

} // namespace korvel::detail
