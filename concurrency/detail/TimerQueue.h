#pragma once

#include "concurrency/Clock.h"

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace korvel::detail {

inline Instant instantFromClockGettime(clockid_t id) {
    timespec spec{};
    clock_gettime(id, &spec);
    return Instant(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
}

// What a clock's timer did, for benchmarks and diagnostics.
struct TimerQueueStatistics {
    uint64_t arms = 0;    // timerfd_settime calls
    uint64_t wakeups = 0; // times the timer woke a thread of the executor
};

// Every timer of one real clock: a heap of deadlines served by one timerfd on that clock, whose
// readiness the executor's reactor waits for. A CLOCK_BOOTTIME timerfd counts system sleep by
// itself, so no wait is capped and an idle process is never woken early. Scheduling arms the
// timerfd only for a deadline earlier than the armed one; cancelling only forgets the entry (a
// fire that finds nothing due re-arms for the next deadline), so neither wakes another thread.
class TimerQueue : public std::enable_shared_from_this<TimerQueue> {
public:
    static std::shared_ptr<TimerQueue> make(clockid_t clock, asio::any_io_executor executor) {
        const int fd = ::timerfd_create(clock, TFD_NONBLOCK | TFD_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "timerfd_create");
        return std::shared_ptr<TimerQueue>(new TimerQueue(clock, std::move(executor), fd));
    }

    Instant now() const { return instantFromClockGettime(clock_); }

    TimerToken schedule(Instant deadline, std::function<void()> work) {
        auto state = std::make_shared<TimerToken::State>();
        Key key;
        {
            std::lock_guard lock(mutex_);
            key = Key(deadline, nextSequence_++);
            pending_.emplace(key, Entry{state, std::move(work)});
            if (!armed_ || deadline < *armed_) armLocked(deadline);
            if (!waiting_) waitLocked();
        }
        std::lock_guard lock(state->mutex);
        state->onCancel = [weakQueue = weak_from_this(), key] {
            if (auto queue = weakQueue.lock()) queue->forget(key);
        };
        return TimerToken(std::move(state));
    }

    // The owning clock goes: timers still pending fire as they would have; with none pending the
    // wait ends now, and with it the queue.
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        if (pending_.empty() && waiting_) descriptor_.cancel();
    }

    TimerQueueStatistics statistics() const {
        std::lock_guard lock(mutex_);
        return statistics_;
    }

private:
    struct Entry {
        std::shared_ptr<TimerToken::State> state;
        std::function<void()> work;
    };
    using Key = std::pair<Instant, uint64_t>; // the sequence keeps ties in scheduling order

    TimerQueue(clockid_t clock, asio::any_io_executor executor, int fd)
        : clock_(clock),
          descriptor_(std::move(executor), fd) {}

    void forget(const Key& key) {
        Entry forgotten;
        std::lock_guard lock(mutex_);
        auto found = pending_.find(key);
        if (found == pending_.end()) return;
        forgotten = std::move(found->second); // let go after the lock: declared before it
        pending_.erase(found);
    }

    void armLocked(Instant deadline) {
        itimerspec spec{};
        const auto since = deadline.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        spec.it_value.tv_sec = static_cast<time_t>(seconds.count());
        spec.it_value.tv_nsec = static_cast<long>((since - seconds).count());
        // A zero value would disarm: a deadline at the clock's origin is simply due.
        if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) spec.it_value = timespec{0, 1};
        ::timerfd_settime(descriptor_.native_handle(), TFD_TIMER_ABSTIME, &spec, nullptr);
        armed_ = deadline;
        ++statistics_.arms;
    }

    void waitLocked() {
        waiting_ = true;
        descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                               [self = shared_from_this()](const std::error_code& error) { self->fired(error); });
    }

    void fired(const std::error_code& error) {
        std::vector<Entry> due;
        {
            std::lock_guard lock(mutex_);
            waiting_ = false;
            if (error) return;
            ++statistics_.wakeups;
            uint64_t expirations = 0;
            [[maybe_unused]] const auto ignored = ::read(descriptor_.native_handle(), &expirations, sizeof expirations);
            const auto current = now();
            while (!pending_.empty() && pending_.begin()->first.first <= current) {
                due.push_back(std::move(pending_.begin()->second));
                pending_.erase(pending_.begin());
            }
            armed_.reset();
            if (!pending_.empty()) armLocked(pending_.begin()->first.first);
            if (!pending_.empty() || !released_) waitLocked();
        }
        for (auto& entry : due) {
            if (entry.state->claim()) entry.work();
        }
    }

    const clockid_t clock_;
    mutable std::mutex mutex_;
    asio::posix::stream_descriptor descriptor_; // owns the timerfd; used under the mutex only
    std::map<Key, Entry> pending_;
    uint64_t nextSequence_ = 0;
    std::optional<Instant> armed_; // the deadline the timerfd is set to, if any
    bool waiting_ = false;
    bool released_ = false;
    TimerQueueStatistics statistics_;
};

} // namespace korvel::detail
