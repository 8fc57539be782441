/*
 * Tests Task: cancellation that a pending await does not notice but isTaskCancelled and
 * checkCancellation do; cancellation shared by inline awaits but not by spawned tasks; one result
 * delivered to every awaiter; sleeps that end on cancellation; value() versus cancellableValue()
 * for a waiter; and withTimeout. awaitReply parks on a CheckedContinuation, so the test decides
 * when a task moves on. outcomeOf turns a finished task's value or exception into the string each
 * case compares.
 */
#include "concurrency/Task.h"
#include "concurrency/CheckedContinuation.h"
#include "concurrency/Sleep.h"
#include "concurrency/Timeout.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::task_test {
namespace {

using namespace korvel::testing;

// A stand-in for a device request: it waits for a reply and does not observe cancellation.
asio::awaitable<int> awaitReply(std::optional<CheckedContinuation<int>>& request) {
    // The continuation is stored in the test's optional, and the coroutine stays suspended until
    // the test calls resume on it.
    auto keep = [&request](CheckedContinuation<int> c) { request = c; };
    const int reply = co_await withCheckedContinuation<int>(keep);
    co_return reply;
}

template <typename T>
asio::awaitable<void> recordOutcome(Task<T> task, std::string& out) {
    // CancellationError and TimeoutError are caught before std::exception, so each keeps its own
    // label in the outcome string.
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task.value();
            out = "done";
        } else {
            const auto value = co_await task.value();
            out = "value " + std::to_string(value);
        }
    } catch (const CancellationError&) {
        out = "CancellationError";
    } catch (const TimeoutError&) {
        out = "TimeoutError";
    } catch (const std::exception& e) {
        out = std::string("error ") + e.what();
    }
}

template <typename T>
std::string outcomeOf(ConcurrencyFixture& f, const Task<T>& task) {
    std::string outcome = "still running";
    // Returns "still running" without awaiting an unfinished task. For a finished task, it spawns
    // a recorder and relies on that single drain to deliver the task's stored value or exception.
    if (!task.isFinished()) return outcome;
    f.spawn(recordOutcome(task, outcome));
    f.drain();
    return outcome;
}

asio::awaitable<int> requestThenCheck(std::optional<CheckedContinuation<int>>& request,
                                      std::vector<std::string>& steps) {
    const int reply = co_await awaitReply(request);
    steps.push_back("reply " + std::to_string(reply));
    // This check runs only after the reply. A cancel sent during the wait shows up here as "flag
    // set", and checkCancellation then throws CancellationError, so the reply is never returned.
    const bool cancelled = co_await isTaskCancelled();
    steps.push_back(cancelled ? "flag set" : "flag clear");
    co_await checkCancellation();
    co_return reply;
}

TEST(TaskTest, CancelledTaskCompletesAnUnobservedAwaitThenSeesTheFlag) {
    ConcurrencyFixture f;
    std::optional<CheckedContinuation<int>> request;
    std::vector<std::string> steps;
    auto task = f.spawn(requestThenCheck(request, steps));
    f.drain();

    // The cancel arrives while awaitReply waits. That await ignores it, so nothing moves until
    // resume(5).
    task.cancel();
    f.drain();
    EXPECT_TRUE(steps.empty()) << "the request keeps waiting for its reply";
    EXPECT_FALSE(task.isFinished());

    ASSERT_TRUE(request.has_value());
    request->resume(5);
    f.drain();
    EXPECT_EQ(steps, (std::vector<std::string>{"reply 5", "flag set"}));
    EXPECT_EQ(outcomeOf(f, task), "CancellationError");
}

asio::awaitable<bool> seesCancellation() {
    const bool cancelled = co_await isTaskCancelled();
    co_return cancelled;
}

asio::awaitable<void> parentTask(std::optional<CheckedContinuation<int>>& gate, std::optional<bool>& inlineSaw,
                                 std::optional<bool>& childSaw) {
    co_await awaitReply(gate);
    // seesCancellation is awaited inline, so it reads the parent's cancelled flag and reports
    // true. The child spawned next has its own flag, which nothing cancels, and reports false.
    const bool saw = co_await seesCancellation();
    inlineSaw = saw;
    auto executor = co_await asio::this_coro::executor;
    auto child = spawnTask(executor, seesCancellation());
    const bool childSees = co_await child.value();
    childSaw = childSees;
}

TEST(TaskTest, InlineAwaitsShareTheCallersCancellationSpawnedTasksDoNot) {
    ConcurrencyFixture f;
    std::optional<CheckedContinuation<int>> gate;
    std::optional<bool> inlineSaw, childSaw;
    auto parent = f.spawn(parentTask(gate, inlineSaw, childSaw));
    f.drain();
    parent.cancel();
    f.drain();
    gate->resume(0);
    f.drain();

    EXPECT_EQ(inlineSaw, true);
    EXPECT_EQ(childSaw, false);
}

asio::awaitable<int> throwsAfterReply(std::optional<CheckedContinuation<int>>& request) {
    const int reply = co_await awaitReply(request);
    // The throw comes after the await, so the same task covers both the value case and the error
    // case.
    if (reply < 0) throw std::runtime_error("negative reply");
    co_return reply;
}

TEST(TaskTest, EveryAwaiterReceivesTheOneResult) {
    const struct {
        const char* name;
        int reply;
        std::string expected;
    } cases[] = {
        {"value", 7, "value 7"},
        {"error", -1, "error negative reply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConcurrencyFixture f;
        std::optional<CheckedContinuation<int>> request;
        auto task = f.spawn(throwsAfterReply(request));
        std::string first = "waiting", second = "waiting";
        auto await = [](Task<int> t, std::string& out) -> asio::awaitable<void> {
            try {
                const int value = co_await t.value();
                out = "value " + std::to_string(value);
            } catch (const std::exception& e) {
                out = std::string("error ") + e.what();
            }
        };
        // Two awaiters attach before the task finishes and receive the same value or the same
        // error message; outcomeOf later attaches a third.
        f.spawn(await(task, first));
        f.spawn(await(task, second));
        f.drain();
        EXPECT_EQ(first, "waiting");

        request->resume(c.reply);
        f.drain();
        EXPECT_EQ(first, c.expected);
        EXPECT_EQ(second, c.expected);
        EXPECT_EQ(outcomeOf(f, task), c.expected) << "a late awaiter gets it too";
    }
}

TEST(TaskTest, CancellingASleepingTaskEndsItAtOnce) {
    ConcurrencyFixture f;
    auto sleeper = f.spawn(sleepFor(f.clock, 10s));
    f.drain();
    // The 10s sleep holds one timer, which cancelling must remove without advancing the clock.
    ASSERT_EQ(f.clock.pendingTimerCount(), 1u);

    sleeper.cancel();
    f.drain();

    EXPECT_TRUE(sleeper.isFinished()) << "no virtual time has passed";
    EXPECT_EQ(outcomeOf(f, sleeper), "CancellationError");
    EXPECT_EQ(f.clock.pendingTimerCount(), 0u) << "the sleep's timer is cancelled";
}

TEST(TaskTest, SleepInAnAlreadyCancelledTaskThrowsWithoutWaiting) {
    ConcurrencyFixture f;
    std::optional<CheckedContinuation<int>> gate;
    auto task = f.spawn([](std::optional<CheckedContinuation<int>>& g, Clock& clock) -> asio::awaitable<void> {
        co_await awaitReply(g);
        // The task is already cancelled when it reaches sleepFor, so the sleep throws at once and
        // the test never advances the clock.
        co_await sleepFor(clock, 1s);
    }(gate, f.clock));
    f.drain();
    task.cancel();
    f.drain();
    gate->resume(0);
    f.drain();
    EXPECT_EQ(outcomeOf(f, task), "CancellationError");
}

TEST(TaskTest, WaitingForATaskObservesTheWaitersCancellationOnlyWhenAsked) {
    const struct {
        const char* name;
        bool cancellable;
        std::string waiterAfterCancel;
        std::string waiterAtEnd;
    } cases[] = {
        {"value() keeps waiting", false, "still running", "value 3"},
        {"cancellableValue() ends at once", true, "CancellationError", "CancellationError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConcurrencyFixture f;
        std::optional<CheckedContinuation<int>> request;
        auto worker = f.spawn(awaitReply(request));
        // The waiter uses either value(), which ignores the waiter's own cancellation, or
        // cancellableValue(), which ends at once with CancellationError. Neither one cancels
        // worker.
        auto waiter = f.spawn([](Task<int> t, bool cancellable) -> asio::awaitable<int> {
            if (cancellable) {
                const int value = co_await t.cancellableValue();
                co_return value;
            }
            const int value = co_await t.value();
            co_return value;
        }(worker, c.cancellable));
        f.drain();

        waiter.cancel();
        f.drain();
        EXPECT_EQ(outcomeOf(f, waiter), c.waiterAfterCancel);
        EXPECT_FALSE(worker.isCancelled()) << "the awaited task is not cancelled";

        request->resume(3);
        f.drain();
        // After the worker replies 3, the value() waiter ends with "value 3" despite its cancel,
        // because nothing after its await checks the flag.
        EXPECT_EQ(outcomeOf(f, waiter), c.waiterAtEnd);
        EXPECT_EQ(outcomeOf(f, worker), "value 3");
    }
}

asio::awaitable<int> sleepThenReturn(Clock& clock, Duration delay, int value, std::string& end) {
    try {
        // The catch only records the ending before rethrowing, so the cancellation still
        // propagates to withTimeout.
        co_await sleepFor(clock, delay);
    } catch (const CancellationError&) {
        end = "cancelled";
        throw;
    }
    end = "finished";
    co_return value;
}

TEST(TaskTest, WithTimeoutReturnsInTimeOrCancelsTheOperation) {
    const struct {
        const char* name;
        Duration operation;
        std::string outcome;
        std::string operationEnd;
    } cases[] = {
        {"finishes in time", 500ms, "value 9", "finished"},
        {"runs past the limit", 5s, "TimeoutError", "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConcurrencyFixture f;
        std::string operationEnd = "running";
        auto task = f.spawn([](Clock& clock, Duration d, std::string& end) -> asio::awaitable<int> {
            // withTimeout puts a 1s limit on the operation. A 500ms operation finishes first and
            // yields 9. A 5s operation hits the limit at 1s, is cancelled at its sleep, and
            // withTimeout throws TimeoutError. Either way no timer may remain.
            const int value = co_await withTimeout(clock, 1s, sleepThenReturn(clock, d, 9, end));
            co_return value;
        }(f.clock, c.operation, operationEnd));
        f.drain();
        f.advance(1s);

        EXPECT_EQ(outcomeOf(f, task), c.outcome);
        EXPECT_EQ(operationEnd, c.operationEnd);
        EXPECT_EQ(f.clock.pendingTimerCount(), 0u) << "no timer is left behind";
    }
}

} // namespace
} // namespace korvel::task_test
