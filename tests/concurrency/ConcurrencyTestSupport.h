#pragma once

#include "concurrency/Task.h"
#include "concurrency/VirtualClock.h"

#include <asio/io_context.hpp>

#include <chrono>

namespace korvel::testing {

// One serial executor driven by the test, and a virtual clock that only the test advances.
struct ConcurrencyFixture {
    asio::io_context io;
    VirtualClock clock;

    asio::any_io_executor executor() { return io.get_executor(); }

    template <typename T>
    Task<T> spawn(asio::awaitable<T> body) {
        return spawnTask(executor(), std::move(body));
    }

    // Runs everything that is ready now, without blocking.
    void drain() {
        io.restart();
        io.poll();
    }

    // Moves time forward deadline by deadline, letting the executor run after each one, as
    // real time would.
    void advance(Duration by) {
        const auto target = clock.now() + by;
        drain();
        while (auto next = clock.nextDeadline()) {
            if (*next > target) break;
            clock.advanceTo(*next);
            drain();
        }
        clock.advanceTo(target);
        drain();
    }
};

using namespace std::chrono_literals;

} // namespace korvel::testing
