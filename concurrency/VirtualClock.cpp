/*
 * Keeps time and pending timers in one mutex-guarded Timers block, shared with the cancel hooks of
 * tokens. schedule files each entry under its deadline and a sequence number. advanceTo removes
 * due entries one at a time, moves now to each deadline, and runs claimed work outside the lock.
 */
#include "concurrency/VirtualClock.h"

#include <algorithm>

namespace korvel {

VirtualClock::VirtualClock(Instant start) : timers_(std::make_shared<Timers>()) { timers_->now = start; }

Instant VirtualClock::now() const {
    std::lock_guard lock(timers_->mutex);
    return timers_->now;
}

TimerToken VirtualClock::schedule(Instant deadline, std::function<void()> work) {
    auto state = std::make_shared<TimerToken::State>();
    Key key;
    {
        std::lock_guard lock(timers_->mutex);
        // Two timers both due at T get keys (T, 0) and (T, 1), so the one scheduled first runs
        // first.
        key = Key(deadline, timers_->nextSequence++);
        timers_->pending.emplace(key, Entry{state, std::move(work)});
    }
    std::lock_guard lock(state->mutex);
    // Holds the block weakly: cancelling a token after the clock is gone does nothing.
    state->onCancel = [weakTimers = std::weak_ptr<Timers>(timers_), key] {
        auto timers = weakTimers.lock();
        if (!timers) return;
        Entry forgotten;
        {
            std::lock_guard lock(timers->mutex);
            auto found = timers->pending.find(key);
            if (found == timers->pending.end()) return;
            forgotten = std::move(found->second);
            timers->pending.erase(found);
        }
        // The work (and what it captured) goes outside the lock.
    };
    return TimerToken(std::move(state));
}

void VirtualClock::advance(Duration by) { advanceTo(now() + by); }

void VirtualClock::advanceTo(Instant target) {
    for (;;) {
        Entry entry;
        {
            std::lock_guard lock(timers_->mutex);
            auto first = timers_->pending.begin();
            // Now never moves back: with now at 10, advanceTo(5) runs only entries due by 5 and
            // leaves now at 10.
            if (first == timers_->pending.end() || first->first.first > target) {
                timers_->now = std::max(timers_->now, target);
                return;
            }
            // An overdue entry leaves now where it is rather than rewinding it to that entry's
            // deadline.
            timers_->now = std::max(timers_->now, first->first.first);
            entry = std::move(first->second);
            timers_->pending.erase(first);
        }
        // Outside the lock: the work may schedule more timers, which fire in this advance when due.
        if (entry.state->claim()) entry.work();
    }
}

std::size_t VirtualClock::pendingTimerCount() const {
    std::lock_guard lock(timers_->mutex);
    return timers_->pending.size();
}

std::optional<Instant> VirtualClock::nextDeadline() const {
    std::lock_guard lock(timers_->mutex);
    if (timers_->pending.empty()) return std::nullopt;
    return timers_->pending.begin()->first.first;
}

} // namespace korvel
