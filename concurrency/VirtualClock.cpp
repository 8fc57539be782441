#include "concurrency/VirtualClock.h"

#include <algorithm>

namespace korvel {

VirtualClock::VirtualClock(Instant start) : now_(start) {}

Instant VirtualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

TimerToken VirtualClock::schedule(Instant deadline, std::function<void()> work) {
    auto state = std::make_shared<TimerToken::State>();
    std::lock_guard lock(mutex_);
    timers_.emplace(deadline, Entry{state, std::move(work)});
    return TimerToken(std::move(state));
}

void VirtualClock::advance(Duration by) { advanceTo(now() + by); }

void VirtualClock::advanceTo(Instant target) {
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(mutex_);
            auto first = timers_.begin();
            if (first == timers_.end() || first->first > target) {
                now_ = std::max(now_, target);
                return;
            }
            now_ = std::max(now_, first->first);
            entry = std::move(first->second);
            timers_.erase(first);
        }
        // Outside the lock: the work may schedule more timers, which fire in this advance when due.
        if (entry.state->claim()) entry.work();
    }
}

std::size_t VirtualClock::pendingTimerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(), [](const auto& timer) {
        return timer.second.state->phase.load() == TimerToken::State::pending;
    }));
}

std::optional<Instant> VirtualClock::nextDeadline() const {
    std::lock_guard lock(mutex_);
    for (const auto& [deadline, entry] : timers_) {
        if (entry.state->phase.load() == TimerToken::State::pending) return deadline;
    }
    return std::nullopt;
}

} // namespace korvel
