/*
 * Exercises the HID thread's lifecycle: start it, run work on its run loop through posted tasks,
 * then retire it with HIDCallbackRetirement, which stops the loop and lets go of a parked context.
 * Retiring from the loop's own thread returns false rather than waiting on itself. A parked
 * context then lives until the thread's loop has returned. A start that times out leaves its
 * thread to finish on its own. The last test fixes both error texts.
 */
#include "hid/HIDThread.h"
#include "hid/HIDCallbackRetirement.h"
#include "hid/HIDThreadError.h"

#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <future>

namespace korvel::hid_thread_test {
namespace {

using namespace std::chrono_literals;

// Runs `work` on the thread's loop and waits for its result.
template <typename Work>
auto onLoop(HIDThread& thread, Work work) {
    // The lambda captures result by reference, so the posted work must run before onLoop returns.
    // The wait on the future is what keeps that order.
    std::promise<decltype(work())> result;
    auto future = result.get_future();
    asio::post(thread.runLoop()->context(), [&] { result.set_value(work()); });
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

TEST(HIDThreadTest, RunsWithNothingScheduledUntilRetired) {
    auto thread = HIDThread::startNew();
    ASSERT_TRUE(thread->runLoop());
    // isCurrent is true here only because the lambda runs inside the posted task on the thread's
    // loop.
    EXPECT_TRUE(onLoop(*thread, [&] { return thread->runLoop()->isCurrent(); }));
    EXPECT_TRUE(onLoop(*thread, [] { return true; })) << "the loop still runs after idling";

    HIDCallbackRetirement retirement(thread, nullptr);
    // Retiring from the test thread waits for the loop to stop. Right after it, the loop reports
    // stopped and the thread is already finished by a deadline of now.
    EXPECT_TRUE(retirement.retire());
    EXPECT_TRUE(thread->runLoop()->isStopped());
    EXPECT_TRUE(thread->waitUntilFinished(std::chrono::steady_clock::now()));
}

TEST(HIDThreadTest, RetiringFromItsOwnThreadReturnsFalseWithoutWaiting) {
    auto thread = HIDThread::startNew();
    HIDCallbackRetirement retirement(thread, nullptr);
    // A retirement on the loop's own thread cannot wait for that loop to drain, so it returns
    // false. The loop still stops, as the wait that follows shows.
    EXPECT_FALSE(onLoop(*thread, [&] { return retirement.retire(); }));
    EXPECT_TRUE(thread->waitUntilFinished(std::chrono::steady_clock::now() + 10s)) << "the loop was still stopped";
}

TEST(HIDThreadTest, ParkedContextIsReleasedOnlyAfterTheLoopReturns) {
    auto thread = HIDThread::startNew();
    auto context = std::make_shared<int>(42);
    std::weak_ptr<int> watch = context;
    HIDCallbackRetirement retirement(thread, std::move(context));

    // Retired from the loop itself: the retirement drops its reference, the thread keeps it.
    const bool aliveAfterRetireOnLoop = onLoop(*thread, [&] {
        // On the loop, the retirement drops its own reference but the thread still holds the
        // context. So watch stays alive here and expires only once waitUntilFinished shows the
        // loop has returned.
        retirement.retire();
        return !watch.expired();
    });
    EXPECT_TRUE(aliveAfterRetireOnLoop);
    ASSERT_TRUE(thread->waitUntilFinished(std::chrono::steady_clock::now() + 10s));
    EXPECT_TRUE(watch.expired());
}

TEST(HIDThreadTest, AStartThatTimesOutLeavesNoThreadRunning) {
    // A start that waits for nothing times out unless the thread was quicker still.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // start(0ms) throws HIDThreadError when the run loop was not ready at once, and that
        // abandoned thread must still finish. Attempts where the thread won the race are retired
        // and retried. If all 100 win, the test is skipped.
        auto thread = std::make_shared<HIDThread>();
        try {
            thread->start(0ms);
        } catch (const HIDThreadError&) {
            EXPECT_TRUE(thread->waitUntilFinished(std::chrono::steady_clock::now() + 10s))
                << "the abandoned thread ended on its own";
            return;
        }
        HIDCallbackRetirement(thread, nullptr).retire();
    }
    GTEST_SKIP() << "every start was quicker than a zero wait";
}

TEST(HIDThreadTest, RetiringWithoutAThreadSucceedsAndDropsTheContext) {
    auto context = std::make_shared<int>(1);
    std::weak_ptr<int> watch = context;
    // With no thread there is nothing to wait for, so retire returns true and the context is
    // dropped at once.
    HIDCallbackRetirement retirement(nullptr, std::move(context));
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(retirement.retire());
    EXPECT_TRUE(watch.expired());
}

// description() holds the short diagnostic text, and what() holds the longer text meant for the
// user.
TEST(HIDThreadErrorTest, DescribesEachCase) {
    EXPECT_STREQ(HIDThreadError::runLoopUnavailable().description(),
                 "HIDThread: run loop did not become available within startup timeout");
    EXPECT_STREQ(HIDThreadError::callbackDrainTimedOut().description(),
                 "HIDThread: retiring run loop did not drain callbacks within shutdown timeout");
    EXPECT_STREQ(HIDThreadError::runLoopUnavailable().what(),
                 "HID thread did not start in time. Its event loop never became available within the startup "
                 "timeout \xE2\x80\x94 quitting and starting Korvel again usually resolves this.");
    EXPECT_STREQ(HIDThreadError::callbackDrainTimedOut().what(),
                 "HID callbacks did not stop in time. Korvel aborted the HID restart to avoid overlapping "
                 "device-manager generations.");
}

} // namespace
} // namespace korvel::hid_thread_test
