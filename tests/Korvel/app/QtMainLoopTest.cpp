/*
 * Tests that QtMainLoop's asio executor runs its work on the Qt main thread. It covers posts from
 * other threads, a coroutine resumed after a sleep timed on a GlobalQueue clock, descriptor waits,
 * runPending, and work released unrun when the loop is destroyed. runQtLoopUntil drives
 * QCoreApplication::exec until a predicate holds, with a timeout guard.
 */
#include "Korvel/app/QtMainLoop.h"
#include "concurrency/ContinuousClock.h"
#include "concurrency/GlobalQueue.h"
#include "concurrency/Sleep.h"
#include "concurrency/Task.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include <QCoreApplication>
#include <QTimer>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

namespace korvel::qt_main_loop_test {
namespace {

// Runs the Qt loop until `done` or a generous bound, so a fault fails instead of hanging.
template <typename Predicate>
void runQtLoopUntil(Predicate done) {
    // After 20 seconds the guard exits the loop with code 1, which makes the ASSERT below fail.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(std::chrono::seconds(20));
    QTimer poll;
    // Checks the predicate every millisecond from inside the Qt loop, on the main thread, and
    // exits with 0 once it holds.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) QCoreApplication::exit(0);
    });
    poll.start(std::chrono::milliseconds(1));
    ASSERT_EQ(QCoreApplication::exec(), 0) << "the loop did not get there";
}

class QtMainLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    // Each test gets a fresh loop as a fixture member, destroyed when the test ends.
    QtMainLoop loop;
};

TEST_F(QtMainLoopTest, WorkPostedFromAnyThreadRunsOnTheMainThreadInOrder) {
    const auto mainThread = std::this_thread::get_id();
    std::vector<int> order;
    bool offMainThread = false;
    const auto executor = loop.executor();
    // Posted before the thread starts, so 1 must come first; 2 to 4 follow in the other thread's
    // post order.
    asio::post(executor, [&] { order.push_back(1); });
    std::thread other([&] {
        for (int value = 2; value <= 4; ++value) {
            asio::post(executor, [&, value] {
                offMainThread |= std::this_thread::get_id() != mainThread;
                order.push_back(value);
            });
        }
    });
    // After the join, all four posts have been made, yet none has run because the Qt loop has not
    // turned.
    other.join();
    // Nothing runs inside the post itself.
    EXPECT_TRUE(order.empty());
    runQtLoopUntil([&] { return order.size() == 4; });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(offMainThread);
}

asio::awaitable<void> sleepThenRecord(Clock& clock, std::vector<std::thread::id>& threads) {
    // Records the thread before and after the suspension, so the test can compare where it started
    // and where it resumed.
    threads.push_back(std::this_thread::get_id());
    co_await sleepFor(clock, std::chrono::milliseconds(5));
    threads.push_back(std::this_thread::get_id());
}

TEST_F(QtMainLoopTest, ACoroutineResumesOnTheMainThreadAfterASleepOnAnotherThreadsTimer) {
    GlobalQueue queue;
    // The clock's timer is driven by the GlobalQueue's executor, not by the Qt loop. The coroutine
    // must still resume on the main thread.
    ContinuousClock clock(queue.executor());
    std::vector<std::thread::id> threads;
    auto task = spawnTask(loop.executor(), sleepThenRecord(clock, threads));
    runQtLoopUntil([&] { return threads.size() == 2; });
    EXPECT_EQ(threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
}

TEST_F(QtMainLoopTest, ADescriptorMadeOnTheExecutorCompletesOnTheMainThread) {
    std::array<int, 2> pipe{};
    // The read end is nonblocking for asio. stream_descriptor takes ownership of pipe[0] and
    // closes it; pipe[1] is closed by hand at the end.
    ASSERT_EQ(::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK), 0);
    asio::posix::stream_descriptor readEnd(loop.executor(), pipe[0]);
    std::optional<std::error_code> result;
    std::thread::id completedOn;
    // wait_read completes once the pipe is readable, without consuming the byte.
    readEnd.async_wait(asio::posix::stream_descriptor::wait_read, [&](const std::error_code& error) {
        result = error;
        completedOn = std::this_thread::get_id();
    });
    // The byte arrives from another thread while the main loop runs.
    std::thread writer([&] {
        const char byte = 'x';
        EXPECT_EQ(::write(pipe[1], &byte, 1), 1);
    });
    runQtLoopUntil([&] { return result.has_value(); });
    writer.join();
    // An empty error code means the wait succeeded rather than being cancelled.
    EXPECT_FALSE(*result);
    EXPECT_EQ(completedOn, std::this_thread::get_id());
    ::close(pipe[1]);
}

TEST_F(QtMainLoopTest, RunPendingFinishesWorkThatPostsMoreWork) {
    int steps = 0;
    const auto executor = loop.executor();
    asio::post(executor, [&] {
        ++steps;
        asio::post(executor, [&] { ++steps; });
    });
    // runPending drains the queue without exec, including work posted by work it ran, so steps
    // reaches 2.
    loop.runPending();
    EXPECT_EQ(steps, 2);
}

// Posts more work when it is dropped, as a coroutine's frame does when its task never resumes.
struct PostsWhenDropped {
    asio::any_io_executor executor;
    std::shared_ptr<int> captured;
    PostsWhenDropped(asio::any_io_executor e, std::shared_ptr<int> c)
        : executor(std::move(e)),
          captured(std::move(c)) {}
    PostsWhenDropped(PostsWhenDropped&&) = default;
    ~PostsWhenDropped() {
        if (captured) asio::post(executor, [captured = std::move(captured)] { ++*captured; });
    }
    void operator()() { ++*captured; }
};

// The short-lived loop is destroyed with the handler never run. Dropping that handler posts
// another onto the dying loop. The expired weak_ptr shows both were destroyed and released their
// shared_ptr.
TEST_F(QtMainLoopTest, WorkNeverRunIsReleasedWithTheLoopEvenWhenDroppingItPostsMore) {
    auto captured = std::make_shared<int>(0);
    std::weak_ptr<int> watch = captured;
    {
        QtMainLoop shortLived;
        asio::post(shortLived.executor(), PostsWhenDropped(shortLived.executor(), std::move(captured)));
    }
    EXPECT_TRUE(watch.expired());
}

} // namespace
} // namespace korvel::qt_main_loop_test
