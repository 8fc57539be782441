#pragma once

#include "concurrency/Clock.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvel {

// A clock for tests: time stands still until the test advances it, and due timer work then runs
// inline on the advancing thread, in deadline order (ties in scheduling order). A cancelled timer
// is forgotten at once, work and all.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(Instant start = Instant{} + std::chrono::hours(1));

    Instant now() const override;
    TimerToken schedule(Instant deadline, std::function<void()> work) override;

    void advance(Duration by);
    void advanceTo(Instant target);

    std::size_t pendingTimerCount() const;
    std::optional<Instant> nextDeadline() const;

private:
    struct Entry {
        std::shared_ptr<TimerToken::State> state;
        std::function<void()> work;
    };
    using Key = std::pair<Instant, uint64_t>; // the sequence keeps ties in scheduling order
    // Shared with the cancel hooks of tokens, which may outlive the clock.
    struct Timers {
        mutable std::mutex mutex;
        Instant now;
        uint64_t nextSequence = 0;
        std::map<Key, Entry> pending;
    };

    const std::shared_ptr<Timers> timers_;
};

} // namespace korvel
