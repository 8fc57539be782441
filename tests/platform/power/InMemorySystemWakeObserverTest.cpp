/*
 * Tests the in-memory system wake observer. A simulated wake is posted to the executor given to
 * start() rather than run in place. A wake that runs after stop(), or after a later start(), is
 * dropped. start() is a coroutine spawned with use_future, so the helpers drain the io_context
 * before reading its result.
 */
#include "platform/power/InMemorySystemWakeObserver.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <vector>

namespace korvel::in_memory_system_wake_observer_test {
namespace {

// Runs what is ready; an io_context that ran out of work stays stopped until restarted.
void inMemoryWakeDrain(asio::io_context& io) {
    // poll() on a context that has run out of work runs nothing until the context is restarted.
    io.restart();
    io.poll();
}

bool inMemoryWakeStart(asio::io_context& io, InMemorySystemWakeObserver& observer,
                       SystemWakeObserving::WakeHandler onWake) {
    auto started = asio::co_spawn(io, observer.start(io.get_executor(), std::move(onWake)), asio::use_future);
    inMemoryWakeDrain(io);
    // get() would block if the coroutine had not finished, so the drain above runs it to
    // completion first.
    return started.get();
}

TEST(InMemorySystemWakeObserverTest, AWakeRunsOnTheExecutorAndNotAfterStop) {
    asio::io_context io;
    InMemorySystemWakeObserver observer;
    int wakes = 0;
    ASSERT_TRUE(inMemoryWakeStart(io, observer, [&] { ++wakes; }));

    observer.simulateWake();
    EXPECT_EQ(wakes, 0) << "a wake is posted, never run inside simulateWake()";
    inMemoryWakeDrain(io);
    EXPECT_EQ(wakes, 1);

    // Posted before stop() and run after it: dropped.
    observer.simulateWake();
    observer.stop();
    // A second stop() must be harmless.
    observer.stop();
    inMemoryWakeDrain(io);
    EXPECT_EQ(wakes, 1);
    EXPECT_FALSE(observer.isObserving());

    // After stop(), a new wake must not reach the handler either.
    observer.simulateWake();
    inMemoryWakeDrain(io);
    EXPECT_EQ(wakes, 1);
}

TEST(InMemorySystemWakeObserverTest, StartingAgainReplacesTheHandler) {
    asio::io_context io;
    InMemorySystemWakeObserver observer;
    std::vector<int> calls;
    ASSERT_TRUE(inMemoryWakeStart(io, observer, [&] { calls.push_back(1); }));
    // The restart coroutine is spawned but does not run until the drain below, which comes after
    // the wake is posted.
    auto restarted =
        asio::co_spawn(io, observer.start(io.get_executor(), [&] { calls.push_back(2); }), asio::use_future);
    // Posted for the first handler, and run after the second start replaced it: dropped.
    observer.simulateWake();
    inMemoryWakeDrain(io);
    ASSERT_TRUE(restarted.get());
    observer.simulateWake();
    inMemoryWakeDrain(io);
    EXPECT_EQ(calls, std::vector<int>{2});
}

TEST(InMemorySystemWakeObserverTest, ARefusedStartReportsNoWake) {
    asio::io_context io;
    InMemorySystemWakeObserver observer;
    // Makes start() report failure.
    observer.refuseObserving = true;
    int wakes = 0;
    EXPECT_FALSE(inMemoryWakeStart(io, observer, [&] { ++wakes; }));
    EXPECT_FALSE(observer.isObserving());
    observer.simulateWake();
    inMemoryWakeDrain(io);
    EXPECT_EQ(wakes, 0);
}

} // namespace
} // namespace korvel::in_memory_system_wake_observer_test
