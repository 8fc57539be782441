/*
 * Drives a Debouncer<int> with a 100 ms interval on the fixture's virtual clock, whose action
 * records each value and when it starts and ends. Each schedule restarts the wait with the newest
 * value, and cancel drops a pending run. The tests also check that a run keeps its debouncer and
 * clock alive, and that the end of an older run leaves a newer one in place.
 */
#include "KorvelServices/Debouncer.h"

#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::debouncer_test {
namespace {

using namespace std::chrono_literals;

struct Calls {
    std::vector<int> started;
    std::vector<int> finished;
    std::vector<Instant> startedAt;
};

// Takes `workTime` of virtual time, so a test can act while it runs.
asio::awaitable<void> recordCall(Calls& calls, Clock& clock, Duration workTime, int value) {
    calls.started.push_back(value);
    calls.startedAt.push_back(clock.now());
    co_await sleepFor(clock, workTime);
    calls.finished.push_back(value);
}

asio::awaitable<void> appendValue(std::vector<int>& values, int value) {
    values.push_back(value);
    co_return;
}

class DebouncerTest : public ::testing::Test, protected testing::ConcurrencyFixture {
protected:
    Calls calls;

    std::shared_ptr<Debouncer<int>> makeDebouncer(Duration workTime = 0ms) {
        // The fixture outlives every debouncer of a test, so the clock is shared without an owner.
        const std::shared_ptr<Clock> fixtureClock(std::shared_ptr<Clock>(), &clock);
        return Debouncer<int>::create(executor(), fixtureClock, 100ms, [this, workTime](int value) {
            return recordCall(calls, clock, workTime, value);
        });
    }
};

// Calls come at 0, 10 and 20 ms, and each restarts the 100 ms wait. The single run therefore
// starts exactly 100 ms after the last call, with value 3, and a further second starts nothing
// more.
TEST_F(DebouncerTest, ABurstRunsOnceWithTheLastValue) {
    auto debouncer = makeDebouncer();
    debouncer->schedule(1);
    advance(10ms);
    debouncer->schedule(2);
    advance(10ms);
    debouncer->schedule(3);
    const auto lastCall = clock.now();

    advance(99ms);
    EXPECT_TRUE(calls.started.empty());
    advance(1ms);
    EXPECT_EQ(calls.finished, std::vector{3});
    EXPECT_EQ(calls.startedAt, std::vector{lastCall + 100ms});

    advance(1s);
    EXPECT_EQ(calls.started, std::vector{3});
}

TEST_F(DebouncerTest, CancelBeforeTheIntervalEndsDropsTheRun) {
    auto debouncer = makeDebouncer();
    debouncer->schedule(1);
    advance(50ms);
    debouncer->cancel();
    advance(1s);
    EXPECT_TRUE(calls.started.empty());

    // Cancelling leaves the debouncer usable, and a later schedule runs after its own full
    // interval.
    debouncer->schedule(2);
    advance(100ms);
    EXPECT_EQ(calls.started, std::vector{2});
}

TEST_F(DebouncerTest, ARunKeepsTheDebouncerAlive) {
    auto debouncer = makeDebouncer();
    debouncer->schedule(7);
    // The run still happens after the test drops its only pointer, so the pending run holds the
    // debouncer.
    debouncer.reset();
    advance(100ms);
    EXPECT_EQ(calls.finished, std::vector{7});
}

TEST_F(DebouncerTest, APendingRunKeepsItsClockAlive) {
    auto ownedClock = std::make_shared<VirtualClock>();
    const std::weak_ptr<VirtualClock> weakClock = ownedClock;
    std::vector<int> ran;
    auto debouncer =
        Debouncer<int>::create(executor(), ownedClock, 100ms, [&ran](int value) { return appendValue(ran, value); });
    debouncer->schedule(5);
    // Both owners go away before the run has even started its wait.
    debouncer.reset();
    ownedClock.reset();
    drain();

    // The weak pointer still locks after both owners are gone, so the pending run holds the clock,
    // and advancing that clock fires the run.
    const auto clock = weakClock.lock();
    ASSERT_TRUE(clock);
    clock->advance(100ms);
    drain();
    EXPECT_EQ(ran, std::vector{5});
}

// A run that ends after a newer schedule() must leave the newer run in place.
TEST_F(DebouncerTest, ANewerRunStaysCancellableAfterAnOlderOneEnds) {
    const struct {
        const char* name;
        bool cancelAfterOlderRunEnds;
        std::vector<int> expectedStarts;
    } cases[] = {
        {"cancel", true, {1}},
        {"schedule again", false, {1, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls = {};
        // Each case starts with empty records and a fresh debouncer. The action takes 50 ms, so
        // value 1 is still working when schedule(2) arrives.
        auto debouncer = makeDebouncer(50ms);
        debouncer->schedule(1);
        advance(100ms);
        ASSERT_EQ(calls.started, std::vector{1});

        // Cancels the running action of 1, which then ends.
        debouncer->schedule(2);
        drain();
        ASSERT_TRUE(calls.finished.empty());

        // With cancel, value 2 never starts. Scheduling 3 replaces 2, so the second start is 3.
        if (c.cancelAfterOlderRunEnds) {
            debouncer->cancel();
        } else {
            debouncer->schedule(3);
        }
        advance(1s);
        EXPECT_EQ(calls.started, c.expectedStarts);
    }
}

} // namespace
} // namespace korvel::debouncer_test
