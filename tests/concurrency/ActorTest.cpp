/*
 * Tests that an actor, built from runOn and a serial executor, runs one call at a time, lets
 * callers interleave only where a call suspends, and passes a caller's cancellation into the
 * actor's work. Counter keeps plain public fields that only its actor coroutines change. The tests
 * read those fields only after the executor has nothing left to run. The first test drives a
 * four-thread pool; the others use the fixture's io_context and virtual clock.
 */
#include "concurrency/Actor.h"
#include "concurrency/Sleep.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <asio/thread_pool.hpp>

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace korvel::actor_test {
namespace {

using namespace korvel::testing;

// A small actor: its state is touched only on its serial executor.
class Counter {
public:
    explicit Counter(const asio::any_io_executor& executor) : actor_(makeSerialExecutor(executor)) {}

    asio::awaitable<void> increment() { return runOn(actor_, incrementOnActor()); }
    asio::awaitable<void> slowIncrement(std::string caller, Clock& clock) {
        return runOn(actor_, slowIncrementOnActor(std::move(caller), clock));
    }

    int value = 0;
    int overlaps = 0;
    std::vector<std::string> journal;

private:
    // inside_ stays true for the whole body. If a second increment ever entered before the first
    // finished, overlaps would count it, so a final zero shows the serial executor kept the calls
    // apart.
    asio::awaitable<void> incrementOnActor() {
        if (inside_) ++overlaps;
        inside_ = true;
        const int read = value;
        std::this_thread::yield(); // widens the window an overlap would need
        value = read + 1;
        inside_ = false;
        co_return;
    }

    // Reads, suspends, writes: another caller can run at the co_await, as on a Swift actor.
    asio::awaitable<void> slowIncrementOnActor(std::string caller, Clock& clock) {
        const int read = value;
        journal.push_back(caller + " read " + std::to_string(read));
        co_await sleepFor(clock, 1s);
        value = read + 1;
        journal.push_back(caller + " wrote " + std::to_string(value));
    }

    SerialExecutor actor_;
    bool inside_ = false;
};

// Each await finishes before the next increment starts, so one caller adds exactly `times` unless
// an update is lost.
asio::awaitable<void> incrementMany(Counter& counter, int times) {
    for (int i = 0; i < times; ++i) co_await counter.increment();
}

TEST(ActorTest, CallsFromManyThreadsRunOneAtATime) {
    asio::thread_pool pool(4);
    Counter counter(pool.get_executor());
    std::vector<Task<void>> callers;
    for (int i = 0; i < 4; ++i) {
        callers.push_back(spawnTask(makeSerialExecutor(pool.get_executor()), incrementMany(counter, 250)));
    }
    // The main thread waits for each caller in turn: a helper coroutine awaits the task and
    // fulfils a promise the main thread blocks on. With 4 callers × 250 increments, the total must
    // be 1000.
    for (auto& caller : callers) {
        std::promise<void> done;
        spawnTask(makeSerialExecutor(pool.get_executor()),
                  [](Task<void> t, std::promise<void>& d) -> asio::awaitable<void> {
                      co_await t.value();
                      d.set_value();
                  }(caller, done));
        done.get_future().wait();
    }
    pool.join();
    EXPECT_EQ(counter.value, 1000);
    EXPECT_EQ(counter.overlaps, 0);
}

TEST(ActorTest, CallersInterleaveOnlyAtCoAwait) {
    ConcurrencyFixture f;
    Counter counter(f.executor());
    f.spawn(counter.slowIncrement("A", f.clock));
    f.spawn(counter.slowIncrement("B", f.clock));
    f.drain();
    // Draining lets A read 0 and suspend at its sleep, then B read 0 too. Advancing one second
    // wakes both, and each writes its read + 1 = 1. One increment is lost, and the journal records
    // exactly that order.
    f.advance(1s);

    EXPECT_EQ(counter.journal, (std::vector<std::string>{"A read 0", "B read 0", "A wrote 1", "B wrote 1"}));
}

TEST(ActorTest, CancellingTheCallerCancelsTheActorCall) {
    ConcurrencyFixture f;
    Counter counter(f.executor());
    auto caller = f.spawn(counter.slowIncrement("A", f.clock));
    f.drain();
    // The cancel arrives while A sleeps inside the actor. The zero timer count checked below shows
    // the sleep's timer was withdrawn, not left to fire.
    caller.cancel();
    f.drain();

    EXPECT_TRUE(caller.isFinished()) << "the actor's sleep observed the caller's cancellation";
    EXPECT_EQ(counter.journal, std::vector<std::string>{"A read 0"});
    EXPECT_EQ(f.clock.pendingTimerCount(), 0u);
}

} // namespace
} // namespace korvel::actor_test
