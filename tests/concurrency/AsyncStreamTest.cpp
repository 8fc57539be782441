/*
 * Tests AsyncStream and its Continuation: what each buffering policy keeps for a slow reader, how
 * finishing, cancelling or destroying either end terminates the stream once, and on which executor
 * a reader resumes when elements come from another thread. make returns the stream and the
 * continuation as a pair. The continuation is copied into producer threads, while next() is
 * awaited from one coroutine at a time. Most tests drive a ConcurrencyFixture's io_context by hand
 * with drain, so a wake-up counts as done only once that loop has run it.
 */
#include "concurrency/AsyncStream.h"
#include "concurrency/Actor.h"
#include "concurrency/Sleep.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvel::async_stream_test {
namespace {

using namespace korvel::testing;

// The sleep comes first so the producer can fill the buffer before anything is taken. The loop
// then reads until next() gives an empty optional, which marks the end of the stream.
asio::awaitable<void> collectAfter(AsyncStream<int>& stream, Clock& clock, Duration delay, std::vector<int>& seen) {
    co_await sleepFor(clock, delay);
    while (auto element = co_await stream.next()) seen.push_back(*element);
}

TEST(AsyncStreamTest, SlowConsumerSeesWhatItsBufferingKeeps) {
    const struct {
        const char* name;
        StreamBuffering buffering;
        // firstKept is both the first value the reader should see and the number of yields the
        // buffer drops. With newest(128) and 200 yields, 200 - 128 = 72 values (0 to 71) are
        // dropped, leaving 72..199.
        int firstKept;
    } cases[] = {
        {"keep newest 128", StreamBuffering::newest(128), 200 - 128},
        {"unbounded", StreamBuffering::unbounded(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConcurrencyFixture f;
        auto [stream, continuation] = AsyncStream<int>::make(c.buffering);
        std::vector<int> seen;
        auto consumer = f.spawn(collectAfter(stream, f.clock, 1s, seen));
        f.drain();

        int dropped = 0;
        for (int i = 0; i < 200; ++i) {
            // The consumer is still asleep, so every yield lands in the buffer. Once the buffer is
            // full, each new yield pushes out the oldest element, so the dropped values come out
            // 0, 1, 2… in step with the dropped counter.
            auto result = continuation.yield(i);
            if (result.isDropped()) {
                EXPECT_EQ(result.droppedElement, dropped) << "the oldest element gives way";
                ++dropped;
            }
        }
        continuation.finish();
        EXPECT_EQ(dropped, c.firstKept);

        f.advance(1s);
        ASSERT_TRUE(consumer.isFinished());
        // Holds 200 - firstKept consecutive values from firstKept: 128 values 72..199 for
        // newest(128), or all 200 values 0..199 when unbounded.
        std::vector<int> expected(200 - c.firstKept);
        std::iota(expected.begin(), expected.end(), c.firstKept);
        EXPECT_EQ(seen, expected);
    }
}

// Sets up a stream whose single consumer is already parked in next(), and records every
// termination reason passed to the callback. Tests can then end the stream from either side and
// check both what the waiting reader got and what the callback saw.
struct StreamEndFixture : ConcurrencyFixture {
    StreamEndFixture() {
        auto [s, c] = AsyncStream<int>::make(StreamBuffering::newest(4));
        // Keeping each half in its own optional lets a test reset the stream side alone while the
        // continuation stays usable.
        stream.emplace(std::move(s));
        continuation.emplace(c);
        continuation->setOnTermination([this](StreamTermination why) { terminations.push_back(why); });
        consumer = spawn(readOne(*stream, outcome));
        drain();
    }

    static asio::awaitable<void> readOne(AsyncStream<int>& stream, std::optional<std::optional<int>>& outcome) {
        auto element = co_await stream.next();
        outcome = element;
    }

    std::optional<AsyncStream<int>> stream;
    std::optional<AsyncStream<int>::Continuation> continuation;
    std::vector<StreamTermination> terminations;
    std::optional<std::optional<int>> outcome; // outer: has next() returned at all
    Task<void> consumer;
};

TEST(AsyncStreamTest, FinishWakesAWaitingConsumerWithNoElement) {
    StreamEndFixture f;
    ASSERT_FALSE(f.outcome.has_value()) << "the consumer waits";

    f.continuation->finish();
    f.drain();

    ASSERT_TRUE(f.outcome.has_value());
    EXPECT_EQ(*f.outcome, std::nullopt);
    EXPECT_EQ(f.terminations, std::vector{StreamTermination::finished});
    // Once finished, a yield reports termination instead of buffering the value.
    EXPECT_TRUE(f.continuation->yield(1).isTerminated());
}

TEST(AsyncStreamTest, CancellingAWaitingConsumerEndsItsWaitAndTerminatesOnce) {
    StreamEndFixture f;
    // Only the reader's task is cancelled, not the stream itself. The reader's wait still ends
    // with nullopt, and the callback reports cancelled.
    f.consumer.cancel();
    f.drain(); // no time passes and nothing is yielded

    ASSERT_TRUE(f.outcome.has_value());
    EXPECT_EQ(*f.outcome, std::nullopt);
    EXPECT_EQ(f.terminations, std::vector{StreamTermination::cancelled});
    EXPECT_TRUE(f.continuation->yield(1).isTerminated());

    // Finishing and then destroying the stream after the cancellation do not call the callback
    // again.
    f.continuation->finish();
    f.stream.reset();
    EXPECT_EQ(f.terminations.size(), 1u) << "the callback runs exactly once";
}

TEST(AsyncStreamTest, EndsWhenEitherSideGoesAway) {
    {
        SCOPED_TRACE("consumer destroyed");
        auto [stream, continuation] = AsyncStream<int>::make();
        std::vector<StreamTermination> seen;
        continuation.setOnTermination([&](StreamTermination why) { seen.push_back(why); });
        { auto gone = std::move(stream); }
        EXPECT_EQ(seen, std::vector{StreamTermination::cancelled});
        EXPECT_TRUE(continuation.yield(1).isTerminated());
    }
    {
        SCOPED_TRACE("last continuation dropped: buffered elements still arrive, then the end");
        ConcurrencyFixture f;
        auto [stream, continuation] = AsyncStream<int>::make();
        // The 7 is buffered before any reader exists. Dropping the last continuation afterwards
        // still lets the reader take it, and the next call gives nullopt.
        continuation.yield(7);
        { auto gone = std::move(continuation); }
        std::vector<std::optional<int>> seen;
        f.spawn([](AsyncStream<int>& s, std::vector<std::optional<int>>& out) -> asio::awaitable<void> {
            auto first = co_await s.next();
            out.push_back(first);
            auto second = co_await s.next();
            out.push_back(second);
        }(stream, seen));
        f.drain();
        EXPECT_EQ(seen, (std::vector<std::optional<int>>{7, std::nullopt}));
    }
}

TEST(AsyncStreamTest, TerminationCallbackSetAfterTheEndRunsAtOnce) {
    auto [stream, continuation] = AsyncStream<int>::make();
    continuation.finish();
    std::optional<StreamTermination> seen;
    // The callback runs synchronously inside setOnTermination, because the stream had already
    // finished.
    continuation.setOnTermination([&](StreamTermination why) { seen = why; });
    EXPECT_EQ(seen, StreamTermination::finished);
}

TEST(AsyncStreamTest, YieldFromAnotherThreadResumesTheConsumerOnItsExecutor) {
    ConcurrencyFixture f;
    auto [stream, continuation] = AsyncStream<int>::make(StreamBuffering::newest(128));
    std::optional<int> seen;
    std::thread::id consumerThread;
    f.spawn([](AsyncStream<int>& s, std::optional<int>& out, std::thread::id& where) -> asio::awaitable<void> {
        auto element = co_await s.next();
        out = element;
        where = std::this_thread::get_id();
    }(stream, seen, consumerThread));
    f.drain();

    // The continuation is copied into the producer thread. Its yield must not run the consumer
    // inline, so after join the consumer's resumption is only queued on the io_context.
    std::thread producer([c = continuation] { c.yield(42); });
    producer.join();
    EXPECT_FALSE(seen.has_value()) << "resumed by a post, not inline on the producer";
    f.drain();
    EXPECT_EQ(seen, 42);
    // The consumer resumed on the thread that called drain, which is this test's own thread.
    EXPECT_EQ(consumerThread, std::this_thread::get_id());
}

TEST(AsyncStreamTest, ReaderOnAnyExecutorSeesEveryElementFromAnotherThreadOnThatExecutor) {
    enum class Kind { loop, strandOfTheLoop, serialExecutor };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"io_context", Kind::loop},
        {"strand of the io_context", Kind::strandOfTheLoop},
        {"an actor's serial executor", Kind::serialExecutor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConcurrencyFixture f;
        auto strand = asio::make_strand(f.io);
        auto serial = makeSerialExecutor(f.executor());
        asio::any_io_executor executor = f.executor();
        // The plain io_context case does no check and counts every resumption as on its executor.
        std::function<bool()> onItsExecutor = [] { return true; };
        if (c.kind == Kind::strandOfTheLoop) {
            executor = strand;
            onItsExecutor = [&] { return strand.running_in_this_thread(); };
        } else if (c.kind == Kind::serialExecutor) {
            executor = serial;
            onItsExecutor = [&] { return serial.running_in_this_thread(); };
        }
        auto [stream, continuation] = AsyncStream<int>::make();
        std::vector<int> seen;
        int outsideItsExecutor = 0;
        auto consumer = spawnTask(executor,
                                  [](AsyncStream<int>& s, std::vector<int>& out, std::function<bool()>& onItsExecutor,
                                     int& outside) -> asio::awaitable<void> {
                                      while (auto element = co_await s.next()) {
                                          out.push_back(*element);
                                          if (!onItsExecutor()) ++outside;
                                      }
                                  }(stream, seen, onItsExecutor, outsideItsExecutor));
        f.drain();

        // Each element wakes the waiting reader before the next is yielded, so every wake-up posts.
        for (int i = 0; i < 50; ++i) {
            std::thread producer([c = continuation, i] { c.yield(i); });
            producer.join();
            f.drain();
        }
        // After 50 separately drained yields, finish makes the reader's next() return nullopt, so
        // the reader leaves its loop holding 0..49.
        continuation.finish();
        f.drain();
        ASSERT_TRUE(consumer.isFinished());
        std::vector<int> expected(50);
        std::iota(expected.begin(), expected.end(), 0);
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(outsideItsExecutor, 0) << "resumed on the reader's own executor";
    }
}

// The wake-up of a reader on an actor finds the actor busy: it waits in the actor's queue behind
// the work already there and runs after it, still on the actor; the next wake-up works the same.
TEST(AsyncStreamTest, WakeUpOfAReaderOnABusyActorRunsAfterTheActorsQueuedWork) {
    ConcurrencyFixture f;
    auto serial = makeSerialExecutor(f.executor());
    auto [stream, continuation] = AsyncStream<int>::make();
    std::vector<std::string> events;
    auto consumer = spawnTask(
        asio::any_io_executor(serial),
        [](AsyncStream<int>& s, std::vector<std::string>& out, const SerialExecutor& actor) -> asio::awaitable<void> {
            while (auto element = co_await s.next()) {
                out.push_back("read " + std::to_string(*element) +
                              (actor.running_in_this_thread() ? "" : " off the actor"));
            }
        }(stream, events, serial));
    f.drain();

    for (int i = 1; i <= 3; ++i) {
        std::thread producer([c = continuation, i] { c.yield(i); });
        producer.join();
        // This actor work is posted after the producer has already yielded i. The expected events
        // still place "actor work i" before "read i" in every round.
        asio::post(serial, [&events, i] { events.push_back("actor work " + std::to_string(i)); });
        f.drain();
    }
    continuation.finish();
    f.drain();
    ASSERT_TRUE(consumer.isFinished());
    EXPECT_EQ(events,
              (std::vector<std::string>{"actor work 1", "read 1", "actor work 2", "read 2", "actor work 3", "read 3"}));
}

TEST(AsyncStreamTest, ASecondConcurrentReaderFailsWhileTheFirstStillGetsItsElement) {
    ConcurrencyFixture f;
    auto [stream, continuation] = AsyncStream<int>::make();
    std::optional<int> first;
    bool secondFailed = false;
    f.spawn([](AsyncStream<int>& s, std::optional<int>& out) -> asio::awaitable<void> {
        auto element = co_await s.next();
        out = element;
    }(stream, first));
    f.drain();
    bool secondWaits = false;
    // waits is set before next() is called, so the poll_one loop below can stop as soon as the
    // second reader has started its wait. A second concurrent next() is expected to throw
    // std::logic_error.
    f.spawn([](AsyncStream<int>& s, bool& waits, bool& failed) -> asio::awaitable<void> {
        try {
            waits = true;
            co_await s.next();
        } catch (const std::logic_error&) {
            failed = true;
        }
    }(stream, secondWaits, secondFailed));
    // Run only as far as the second reader's wait, so that its failure is still pending when the
    // element wakes the first: both wake-ups wait in the loop at once.
    f.io.restart();
    while (!secondWaits) f.io.poll_one();
    // The second reader's failure has not run yet; it is still queued in the loop.
    ASSERT_FALSE(secondFailed);
    // Queues the first reader's wake-up alongside the second reader's pending failure; the drain
    // below runs both of them.
    continuation.yield(5);
    f.drain();
    EXPECT_TRUE(secondFailed);
    EXPECT_EQ(first, 5);
}

TEST(AsyncStreamTest, LoopDestroyedWithAWakeUpPendingReleasesTheReader) {
    // The stream is declared outside the block so it outlives the fixture. That way it can be
    // checked after the io_context is destroyed with the wake-up still queued.
    auto [stream, continuation] = AsyncStream<int>::make();
    {
        ConcurrencyFixture f;
        f.spawn([](AsyncStream<int>& s) -> asio::awaitable<void> { co_await s.next(); }(stream));
        f.drain();
        continuation.yield(1); // posted, never run
    }
    // Once the loop is gone, a further yield is still accepted into the buffer: losing the pending
    // wake-up did not terminate the stream.
    EXPECT_TRUE(continuation.yield(2).isEnqueued()) << "the stream itself is untouched";
}

} // namespace
} // namespace korvel::async_stream_test
