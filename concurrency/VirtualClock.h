#pragma once

#include "concurrency/Clock.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace korvel {

// A clock for tests: time stands still until the test advances it, and due timer work then runs
// inline on the advancing thread, in deadline order (ties in scheduling order).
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

    mutable std::mutex mutex_;
    Instant now_;
    std::multimap<Instant, Entry> timers_; // equal keys keep insertion order
};

} // namespace korvel
