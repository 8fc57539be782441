/*
 * Tests the inventory event broadcaster. Each subscriber gets a stream of generation numbers,
 * publish() advances the generation, and a subscriber that has not read yet holds only the newest
 * value. Everything runs on one io_context that nothing drives until drain() polls it, so
 * coroutines only make progress at each drain. Each consumer records generations until its stream
 * ends. A stream ends on finishAll(), on cancelling its task, or on a cancel after the owner is
 * gone.
 */
#include "KorvelDeviceRuntime/DeviceInventoryEvents.h"

#include "concurrency/Task.h"
#include "platform/identity/SequentialUUIDGenerator.h"

#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace korvel::device_inventory_events_test {
namespace {

class DeviceInventoryEventsTest : public ::testing::Test {
protected:
    asio::io_context io;
    std::shared_ptr<DeviceInventoryEvents> events =
        DeviceInventoryEvents::make(io.get_executor(), std::make_shared<SequentialUUIDGenerator>());

    void drain() {
        // poll() leaves the context stopped once it runs out of work, and a stopped context runs
        // nothing more. Without restart() every drain after the first would do nothing.
        io.restart();
        io.poll();
    }

    // Reads the stream until it ends, noting each generation and the end.
    static asio::awaitable<void> consume(AsyncStream<int64_t> stream, std::vector<int64_t>* seen, bool* ended) {
        while (auto generation = co_await stream.next()) seen->push_back(*generation);
        *ended = true;
    }

    // events->subscribe() is evaluated here, as an argument, so the subscription exists from this
    // call on, before the coroutine first runs on a drain.
    Task<void> consumer(std::vector<int64_t>& seen, bool& ended) {
        return spawnTask(io.get_executor(), consume(events->subscribe(), &seen, &ended));
    }
};

TEST_F(DeviceInventoryEventsTest, LateSubscriberGetsTheCurrentGenerationAndASlowOneOnlyTheNewest) {
    // This stream is subscribed before any publish but is only read after three publishes (see the
    // slow consumer below).
    auto fresh = events->subscribe();
    std::vector<int64_t> early;
    bool earlyEnded = false;
    auto earlyTask = consumer(early, earlyEnded);
    drain();
    EXPECT_TRUE(early.empty()) << "nothing published yet";

    events->publish();
    events->publish();
    events->publish();
    std::vector<int64_t> late;
    bool lateEnded = false;
    auto lateTask = consumer(late, lateEnded);
    // A subscriber that has not read yet holds only the newest generation.
    std::vector<int64_t> slow;
    bool slowEnded = false;
    auto slowTask = spawnTask(io.get_executor(), consume(std::move(fresh), &slow, &slowEnded));
    drain();
    // The late subscriber starts at the current generation, 3, and never sees 1 or 2.
    EXPECT_EQ(late, (std::vector<int64_t>{3}));
    EXPECT_EQ(slow, (std::vector<int64_t>{3}));
    // Only the last value the early consumer saw is checked, not how many of 1 to 3 it saw.
    EXPECT_EQ(early.back(), 3);

    events->publish();
    drain();
    EXPECT_EQ(late, (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(slow, (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(early.back(), 4);
    // The generation counts publishes: four calls give 4.
    EXPECT_EQ(events->generation(), 4);
}

TEST_F(DeviceInventoryEventsTest, FinishingEndsEveryStreamAndCancellingDropsTheSubscriber) {
    std::vector<int64_t> firstSeen, secondSeen;
    bool firstEnded = false, secondEnded = false;
    auto first = consumer(firstSeen, firstEnded);
    auto second = consumer(secondSeen, secondEnded);
    drain();
    EXPECT_EQ(events->subscriberCount(), 2u);

    first.cancel();
    drain();
    EXPECT_TRUE(firstEnded);
    EXPECT_EQ(events->subscriberCount(), 1u);

    events->finishAll();
    EXPECT_EQ(events->subscriberCount(), 0u);
    drain();
    EXPECT_TRUE(secondEnded);
    EXPECT_TRUE(second.isFinished());
    EXPECT_EQ(events->subscriberCount(), 0u);
}

TEST_F(DeviceInventoryEventsTest, TerminationAfterTheOwnerIsGoneIsHarmless) {
    std::vector<int64_t> seen;
    bool ended = false;
    auto task = consumer(seen, ended);
    drain();
    events.reset();
    task.cancel();
    drain();
    EXPECT_TRUE(ended);
}

} // namespace
} // namespace korvel::device_inventory_events_test
