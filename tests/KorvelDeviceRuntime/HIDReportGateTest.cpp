/*
 * Tests HIDReportGate as a first-come, first-served async lock. Waiters resume in arrival order,
 * and release hands the gate straight to the next waiter, so a later arrival cannot jump ahead.
 * Cancellable waiters leave the queue on cancellation while non-cancellable ones stay, and
 * withGate releases after its body whether it returns or throws. Fixture coroutines append their
 * name to `holders` the moment they own the gate, so the vector's order is the order of ownership;
 * the test plays the holder and calls release itself. A last test runs four strands on a thread
 * pool to check that no two bodies overlap.
 */
#include "KorvelDeviceRuntime/HIDReportGate.h"

#include "concurrency/CancellationError.h"
#include "concurrency/Task.h"

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::hid_report_gate_test {
namespace {

class HIDReportGateTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<HIDReportGate> gate = HIDReportGate::make();
    std::vector<std::string> holders;

    void drain() {
        io.restart();
        io.poll();
    }

    // Takes the gate and keeps it; the test plays the holder and releases.
    Task<void> acquirer(std::string name, bool respectingCancellation) {
        // take never releases, so the test must call release once for every name that lands in
        // holders, or the next waiter never runs.
        return spawnTask(io.get_executor(), take(gate, &holders, std::move(name), respectingCancellation));
    }

    // Takes the gate through the guarded-body wrapper, which releases it after the body.
    Task<void> guarded(std::string name) {
        return spawnTask(io.get_executor(), runGuarded(gate, &holders, std::move(name)));
    }

    static asio::awaitable<void> take(std::shared_ptr<HIDReportGate> gate, std::vector<std::string>* holders,
                                      std::string name, bool respectingCancellation) {
        co_await gate->acquire(respectingCancellation);
        holders->push_back(name);
    }

    static asio::awaitable<void> note(std::vector<std::string>* holders, std::string name) {
        holders->push_back(name);
        co_return;
    }

    static asio::awaitable<void> runGuarded(std::shared_ptr<HIDReportGate> gate, std::vector<std::string>* holders,
                                            std::string name) {
        // The body only records its name; withGate owns the acquire and the release around it.
        auto body = [holders, name] { return note(holders, name); };
        co_await HIDReportGate::withGate(gate, true, body);
    }

    // Awaits the finished task's result on a private io_context so the error can be inspected. It
    // returns true only for a CancellationError; an unfinished task, a normal finish or any other
    // failure gives false.
    static bool failedWithCancellation(const Task<void>& task) {
        if (!task.isFinished()) return false;
        try {
            auto io = asio::io_context();
            bool cancelled = false;
            auto check = [](Task<void> task, bool* cancelled) -> asio::awaitable<void> {
                try {
                    co_await task.value();
                } catch (const CancellationError&) {
                    *cancelled = true;
                }
            };
            spawnTask(io.get_executor(), check(task, &cancelled));
            io.run();
            return cancelled;
        } catch (...) {
            return false;
        }
    }
};

TEST_F(HIDReportGateTest, ServesWaitersInArrivalOrderAndHandsOverOnRelease) {
    auto holder = acquirer("holder", true);
    drain();
    auto a = acquirer("A", true);
    auto b = acquirer("B", false);
    auto c = acquirer("C", true);
    drain();
    // holder owns the gate and A, B and C wait, giving 3. B counts too, even though it ignores
    // cancellation.
    EXPECT_EQ(gate->waiterCount(), 3u);

    // D arrives after the release but before A resumed: A already owns the gate.
    gate->release();
    auto d = acquirer("D", true);
    drain();
    EXPECT_EQ(holders, (std::vector<std::string>{"holder", "A"}));
    EXPECT_TRUE(gate->isLocked());

    // Each release resumes exactly one waiter.
    for (int i = 0; i < 3; ++i) {
        gate->release();
        drain();
    }
    EXPECT_EQ(holders, (std::vector<std::string>{"holder", "A", "B", "C", "D"}));
    EXPECT_TRUE(gate->isLocked());
    gate->release();
    EXPECT_FALSE(gate->isLocked());
    EXPECT_EQ(gate->waiterCount(), 0u);
}

TEST_F(HIDReportGateTest, CancelledQueuedWaiterLeavesAtOnceWhileNonCancellableOneStays) {
    auto holder = acquirer("holder", true);
    drain();
    auto a = acquirer("A", false);
    auto b = acquirer("B", true);
    auto c = acquirer("C", true);
    drain();

    // B respects cancellation and leaves the queue as soon as it is cancelled, leaving A and C as
    // the 2 waiters, while holder keeps the gate.
    b.cancel();
    a.cancel(); // ignored: A did not ask to respect cancellation
    drain();
    EXPECT_TRUE(failedWithCancellation(b));
    EXPECT_FALSE(a.isFinished());
    EXPECT_TRUE(gate->isLocked());
    EXPECT_EQ(gate->waiterCount(), 2u);

    gate->release();
    drain();
    gate->release();
    drain();
    EXPECT_EQ(holders, (std::vector<std::string>{"holder", "A", "C"}));
    // Once the queue is served, the pending-cancellation count must be back to zero.
    EXPECT_EQ(gate->pendingCancellationCount(), 0u);
    gate->release();
    EXPECT_FALSE(gate->isLocked());
}

TEST_F(HIDReportGateTest, CancellationBeforeQueuingLeavesTheGateUntouched) {
    // The same check runs with the gate free and held. In the held case the holder task is
    // released only at the end of the iteration, so the next pass starts with a free gate.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "gate held" : "gate free");
        if (held) {
            acquirer("holder", false);
            drain();
        }
        auto yieldThenTake = [](std::shared_ptr<HIDReportGate> gate) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            // The post yields once, so the cancel lands before acquire is reached. acquire(true)
            // must then fail without taking the gate or joining the queue.
            co_await asio::post(executor, asio::use_awaitable);
            co_await gate->acquire(true);
        };
        auto late = spawnTask(io.get_executor(), yieldThenTake(gate));
        late.cancel();
        drain();
        EXPECT_TRUE(failedWithCancellation(late));
        EXPECT_EQ(gate->isLocked(), held);
        EXPECT_EQ(gate->waiterCount(), 0u);
        EXPECT_EQ(gate->pendingCancellationCount(), 0u);
        if (held) gate->release();
    }
}

TEST_F(HIDReportGateTest, CancellationRacingTheHandOverLeavesNothingBehind) {
    // Either the waiter is cancelled just before the release hands it the gate (it gets it, gives
    // it back at once and fails), or just after (it runs and releases). The next waiter follows.
    for (const bool cancelFirst : {true, false}) {
        SCOPED_TRACE(cancelFirst ? "cancellation first" : "hand-over first");
        holders.clear();
        acquirer("holder", false);
        drain();
        auto racer = guarded("racer");
        auto next = acquirer("next", false);
        drain();

        // The two orders differ only in whether the cancel lands before or after release hands the
        // gate to racer. In both, next ends up holding the gate with an empty queue.
        if (cancelFirst) {
            racer.cancel();
            gate->release();
        } else {
            gate->release();
            racer.cancel();
        }
        drain();

        EXPECT_TRUE(racer.isFinished());
        EXPECT_EQ(failedWithCancellation(racer), cancelFirst);
        const std::vector<std::string> expected = cancelFirst ? std::vector<std::string>{"holder", "next"}
                                                              : std::vector<std::string>{"holder", "racer", "next"};
        EXPECT_EQ(holders, expected);
        EXPECT_TRUE(gate->isLocked());
        EXPECT_EQ(gate->waiterCount(), 0u);
        EXPECT_EQ(gate->pendingCancellationCount(), 0u);
        gate->release();
        EXPECT_FALSE(gate->isLocked());
    }
}

TEST_F(HIDReportGateTest, NonCancellableAcquireOfACancelledTaskStillTakesTheGate) {
    auto waitThenTake = [](std::shared_ptr<HIDReportGate> gate,
                           std::vector<std::string>* holders) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable);
        // acquire(false) ignores a cancellation requested before it ran, so the task still takes
        // the gate and records "stubborn".
        co_await gate->acquire(false);
        holders->push_back("stubborn");
    };
    auto task = spawnTask(io.get_executor(), waitThenTake(gate, &holders));
    task.cancel();
    drain();
    EXPECT_EQ(holders, (std::vector<std::string>{"stubborn"}));
    EXPECT_TRUE(gate->isLocked());
}

TEST_F(HIDReportGateTest, GuardedBodyReleasesTheGateOnSuccessAndOnFailure) {
    auto fail = []() -> asio::awaitable<int> {
        throw std::runtime_error("device said no");
        co_return 0;
    };
    auto succeed = []() -> asio::awaitable<int> { co_return 7; };
    auto run = [](std::shared_ptr<HIDReportGate> gate, auto fail, auto succeed,
                  std::vector<std::string>* holders) -> asio::awaitable<void> {
        try {
            // If a throwing body left the gate locked, the second withGate would wait forever and
            // "7" would never be recorded.
            co_await HIDReportGate::withGate(gate, true, fail);
        } catch (const std::runtime_error& error) {
            holders->push_back(error.what());
        }
        const int value = co_await HIDReportGate::withGate(gate, true, succeed);
        holders->push_back(std::to_string(value));
    };
    spawnTask(io.get_executor(), run(gate, fail, succeed, &holders));
    drain();
    EXPECT_EQ(holders, (std::vector<std::string>{"device said no", "7"}));
    EXPECT_FALSE(gate->isLocked());
}

TEST(HIDReportGateThreadsTest, KeepsHoldersApartAcrossThreads) {
    asio::thread_pool pool(4);
    auto gate = HIDReportGate::make();
    int inside = 0;
    int entries = 0;
    bool overlapped = false;
    // The post suspends while holding the gate, giving other threads a chance to enter; any entry
    // that finds inside above 1 marks an overlap.
    auto body = [&]() -> asio::awaitable<void> {
        if (++inside != 1) overlapped = true;
        ++entries;
        auto executor = co_await asio::this_coro::executor;
        co_await asio::post(executor, asio::use_awaitable); // hold the gate across a suspension
        --inside;
    };
    auto worker = [gate, body](bool cancellable) -> asio::awaitable<void> {
        for (int i = 0; i < 200; ++i) co_await HIDReportGate::withGate(gate, cancellable, body);
    };
    // Each worker runs on its own strand of a four-thread pool, so workers run truly in parallel,
    // and even and odd workers mix cancellable and non-cancellable acquires. pool.join waits for
    // all 4 × 200 = 800 entries to finish.
    for (int i = 0; i < 4; ++i) spawnTask(asio::make_strand(pool), worker(i % 2 == 0));
    pool.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(entries, 800);
    EXPECT_FALSE(gate->isLocked());
}

} // namespace
} // namespace korvel::hid_report_gate_test
