/*
 * Tests CheckedContinuation through awaitInto, which parks a coroutine in withCheckedContinuation
 * and hands the continuation out to the test. A resume only posts the waiter's resumption to its
 * executor. Only the first resume or resumeThrowing is accepted. An error, or a continuation
 * dropped without a resume, reaches the waiter as an exception whose message awaitInto records.
 */
#include "concurrency/CheckedContinuation.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <stdexcept>
#include <thread>

namespace korvel::checked_continuation_test {
namespace {

using namespace korvel::testing;

asio::awaitable<void> awaitInto(std::optional<CheckedContinuation<int>>& slot, std::optional<int>& value,
                                std::string& error) {
    try {
        // The continuation is copied into the test's slot, so the test can resume it later from
        // any thread.
        auto keep = [&slot](CheckedContinuation<int> c) { slot = c; };
        const int reply = co_await withCheckedContinuation<int>(keep);
        value = reply;
    } catch (const std::exception& e) {
        error = e.what();
    }
}

TEST(CheckedContinuationTest, RacingResumesFromTwoThreadsResumeOnce) {
    // The test repeats 100 times with fresh state, because a race between the two resumers may
    // show up in only some rounds.
    for (int round = 0; round < 100; ++round) {
        ConcurrencyFixture f;
        std::optional<CheckedContinuation<int>> continuation;
        std::optional<int> value;
        std::string error;
        f.spawn(awaitInto(continuation, value, error));
        f.drain();
        ASSERT_TRUE(continuation.has_value());

        std::atomic<int> accepted{0};
        // The latch holds both threads until each has arrived, so their resume calls start as
        // close together as possible.
        std::latch start(2);
        auto resumer = [&](int reply) {
            start.arrive_and_wait();
            if (continuation->resume(reply)) ++accepted;
        };
        std::thread first(resumer, 1);
        std::thread second(resumer, 2);
        first.join();
        second.join();
        f.drain();

        ASSERT_EQ(accepted.load(), 1);
        // Either reply may win the race. What must hold is that exactly one resume was accepted
        // and no error reached the waiter.
        ASSERT_TRUE(value == 1 || value == 2);
        ASSERT_TRUE(error.empty());
    }
}

TEST(CheckedContinuationTest, ResumesOnTheWaitersExecutorNeverInline) {
    ConcurrencyFixture f;
    std::optional<CheckedContinuation<int>> continuation;
    std::optional<int> value;
    std::string error;
    f.spawn(awaitInto(continuation, value, error));
    f.drain();

    EXPECT_TRUE(continuation->resume(4));
    EXPECT_FALSE(value.has_value()) << "resuming only posts to the waiter's executor";
    EXPECT_FALSE(continuation->resume(5)) << "a second resume is refused";
    EXPECT_FALSE(continuation->resumeThrowing(std::runtime_error("late")));
    f.drain();
    EXPECT_EQ(value, 4);
}

TEST(CheckedContinuationTest, ErrorsAndDroppedContinuationsReachTheWaiter) {
    {
        SCOPED_TRACE("resumed with an error");
        ConcurrencyFixture f;
        std::optional<CheckedContinuation<int>> continuation;
        std::optional<int> value;
        std::string error;
        f.spawn(awaitInto(continuation, value, error));
        f.drain();
        continuation->resumeThrowing(std::runtime_error("device gone"));
        f.drain();
        EXPECT_EQ(error, "device gone");
    }
    {
        SCOPED_TRACE("dropped without a resume");
        ConcurrencyFixture f;
        std::optional<CheckedContinuation<int>> continuation;
        std::optional<int> value;
        std::string error;
        f.spawn(awaitInto(continuation, value, error));
        f.drain();
        // Dropping the test's copy while the waiter is still suspended makes the waiter's await
        // throw, with the message checked below.
        continuation.reset();
        f.drain();
        EXPECT_EQ(error, "continuation dropped without being resumed");
    }
}

} // namespace
} // namespace korvel::checked_continuation_test
