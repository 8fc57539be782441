/*
 * Tests the clocks that sleepFor runs on. VirtualClock fires timers only when the test advances
 * it, in deadline order with ties kept in scheduling order, and drops cancelled work at once.
 * ContinuousClock and SuspendingClock share the same typed tests: they run work on a GlobalQueue's
 * threads and rearm their single timer only for an earlier deadline, as timerStatistics shows.
 * Tokens from scheduleAfter cancel pending work and report whether they did.
 */
#include "concurrency/ContinuousClock.h"
#include "concurrency/GlobalQueue.h"
#include "concurrency/Sleep.h"
#include "concurrency/SuspendingClock.h"
#include "concurrency/detail/TimerQueue.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <semaphore>
#include <string>
#include <vector>

namespace korvel::clock_test {
namespace {

using namespace korvel::testing;

TEST(VirtualClockTest, TimersFireInDeadlineOrderOnlyWhenAdvanced) {
    VirtualClock clock;
    const auto start = clock.now();
    std::vector<std::string> fired;
    // The timers are scheduled out of deadline order. The two 2s timers share a deadline and are
    // expected in the order they were scheduled.
    clock.scheduleAfter(3s, [&] { fired.push_back("3s"); });
    clock.scheduleAfter(1s, [&] { fired.push_back("1s"); });
    clock.scheduleAfter(2s, [&] { fired.push_back("2s first"); });
    clock.scheduleAfter(2s, [&] { fired.push_back("2s second"); });
    auto cancelled = clock.scheduleAfter(1500ms, [&] { fired.push_back("cancelled"); });

    EXPECT_TRUE(fired.empty()) << "nothing fires before the test advances";
    // At 999ms nothing is due. The next 1001ms step lands exactly on 2s, which fires 1s and both
    // 2s timers and leaves 3s pending.
    clock.advance(999ms);
    EXPECT_TRUE(fired.empty());

    // cancel returns true only when it removed work that was still pending.
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel()) << "cancelling twice has no effect";
    clock.advance(1001ms);
    EXPECT_EQ(fired, (std::vector<std::string>{"1s", "2s first", "2s second"}));
    EXPECT_EQ(clock.now(), start + 2s);
    EXPECT_EQ(clock.pendingTimerCount(), 1u);
    EXPECT_EQ(clock.nextDeadline(), start + 3s);
}

TEST(VirtualClockTest, ACancelledTimerIsForgottenAtOnceWithWhatItsWorkHolds) {
    VirtualClock clock;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    auto kept = clock.scheduleAfter(2s, [] {});
    // The only owner of held moves into this lambda, so watch expires exactly when the clock lets
    // go of the lambda.
    auto token = clock.scheduleAfter(1s, [held = std::move(held)] {});
    ASSERT_EQ(clock.pendingTimerCount(), 2u);

    EXPECT_TRUE(token.cancel());
    EXPECT_EQ(clock.pendingTimerCount(), 1u);
    EXPECT_TRUE(watch.expired()) << "the cancelled work was kept";
    EXPECT_EQ(clock.nextDeadline(), clock.now() + 2s);

    // A token that outlives its clock cancels safely.
    auto orphan = std::make_unique<VirtualClock>()->scheduleAfter(1s, [] {});
    EXPECT_TRUE(orphan.cancel());
}

TEST(VirtualClockTest, WorkSeesItsOwnDeadlineAndTimersItAddsFireWhenDue) {
    VirtualClock clock;
    const auto start = clock.now();
    std::vector<Duration> firedAt;
    // This work sees now() at 1s and adds timers for 2s and 11s. Advancing 5s fires the 2s one
    // within the same advance and leaves the 11s one pending.
    clock.scheduleAfter(1s, [&] {
        firedAt.push_back(clock.now() - start);
        clock.scheduleAfter(1s, [&] { firedAt.push_back(clock.now() - start); });
        clock.scheduleAfter(10s, [&] { firedAt.push_back(clock.now() - start); });
    });
    clock.advance(5s);
    EXPECT_EQ(firedAt, (std::vector<Duration>{1s, 2s}));
    EXPECT_EQ(clock.now(), start + 5s);
}

TEST(VirtualClockTest, SleepEndsExactlyAtItsDeadline) {
    ConcurrencyFixture f;
    auto sleeper = f.spawn(sleepFor(f.clock, 2s));
    f.drain();
    // 1999ms stops one millisecond short of the deadline; the final 1ms reaches it.
    f.advance(1999ms);
    EXPECT_FALSE(sleeper.isFinished());
    f.advance(1ms);
    EXPECT_TRUE(sleeper.isFinished());
}

// The real clocks: their timers run on the global queue's threads.
template <typename RealClock>
class RealClockTest : public ::testing::Test {};
using RealClocks = ::testing::Types<ContinuousClock, SuspendingClock>;
TYPED_TEST_SUITE(RealClockTest, RealClocks);

TYPED_TEST(RealClockTest, NowAdvancesAndScheduledWorkRunsOnTheQueue) {
    GlobalQueue queue;
    TypeParam clock(queue.executor());
    const auto before = clock.now();
    std::binary_semaphore fired(0);
    clock.scheduleAfter(1ms, [&] { fired.release(); });
    // The bounded waits keep a failure from hanging the run; 10s is only an upper limit.
    ASSERT_TRUE(fired.try_acquire_for(10s));
    EXPECT_GE(clock.now() - before, 1ms);
}

TYPED_TEST(RealClockTest, CancelledWorkNeverRuns) {
    GlobalQueue queue;
    TypeParam clock(queue.executor());
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The hour-long deadline makes sure the work is still pending when cancelled. The flag is read
    // only after the queue has shut down.
    auto token = clock.scheduleAfter(1h, [ran] { *ran = true; });
    EXPECT_TRUE(token.isPending());
    EXPECT_TRUE(token.cancel());
    queue.shutdown();
    EXPECT_FALSE(*ran);
}

TYPED_TEST(RealClockTest, OneTimerServesEveryDeadlineInOrder) {
    GlobalQueue queue;
    TypeParam clock(queue.executor());
    std::mutex mutex;
    std::vector<std::string> fired;
    std::counting_semaphore<> done(0);
    auto record = [&](const char* name) {
        return [&, name] {
            {
                std::lock_guard lock(mutex);
                fired.push_back(name);
            }
            done.release();
        };
    };
    clock.scheduleAfter(40ms, record("40 ms"));
    clock.scheduleAfter(5ms, record("5 ms, armed earlier"));
    // The 1 ms timer is cancelled at once, so only two releases arrive. They arrive in deadline
    // order even though 40ms was scheduled first.
    auto forgotten = clock.scheduleAfter(1ms, record("cancelled"));
    EXPECT_TRUE(forgotten.cancel());
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(done.try_acquire_for(10s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(fired, (std::vector<std::string>{"5 ms, armed earlier", "40 ms"}));
}

TYPED_TEST(RealClockTest, OnlyAnEarlierDeadlineArmsTheTimerAndCancellingWakesNothing) {
    GlobalQueue queue;
    TypeParam clock(queue.executor());
    auto first = clock.scheduleAfter(1h, [] {});
    // Each 2h deadline falls after the armed 1h one, so scheduling and cancelling 100 of them arms
    // nothing new and arms stays 1.
    for (int i = 0; i < 100; ++i) clock.scheduleAfter(2h, [] {}).cancel(); // the requests' pattern
    EXPECT_EQ(clock.timerStatistics().arms, 1u);
    // 30min is earlier than 1h, so this arms the timer again and arms becomes 2. Cancelling first
    // afterwards neither rearms nor wakes the timer.
    clock.scheduleAfter(30min, [] {});
    EXPECT_EQ(clock.timerStatistics().arms, 2u);
    first.cancel();
    EXPECT_EQ(clock.timerStatistics().arms, 2u);
    EXPECT_EQ(clock.timerStatistics().wakeups, 0u);
}

TYPED_TEST(RealClockTest, TimersOfAClockThatWentStillFire) {
    GlobalQueue queue;
    std::binary_semaphore fired(0);
    {
        // The clock goes out of scope before its 1ms deadline, yet the scheduled work still runs.
        TypeParam clock(queue.executor());
        clock.scheduleAfter(1ms, [&] { fired.release(); });
    }
    EXPECT_TRUE(fired.try_acquire_for(10s));
}

TYPED_TEST(RealClockTest, SleepResumesTheTaskOnItsExecutor) {
    GlobalQueue queue;
    TypeParam clock(queue.executor());
    asio::io_context io;
    auto sleeper = spawnTask(io.get_executor(), sleepFor(clock, 2ms));
    io.run(); // returns once the sleeper has resumed and ended
    EXPECT_TRUE(sleeper.isFinished());
}

} // namespace
} // namespace korvel::clock_test
