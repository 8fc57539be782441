/*
 * Checks SystemPointerMotionObserver, which installs a monitor on an in-memory pointer system and,
 * instead of calling back from the monitor's handler, posts each motion delta as its own task on
 * an asio executor for the onMotion handler. Tests run the single-threaded io_context by hand to
 * see exactly when deliveries happen. Monitor counts are checked on both sides to pin the start,
 * stop, retry and destruction behaviour.
 */
#include "Korvel/profiles/SystemPointerMotionObserver.h"

#include "platform/pointer/InMemoryPointerMotionMonitor.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace korvel::system_pointer_motion_observer_test {
namespace {

using Deltas = std::vector<std::pair<double, double>>;

class SystemPointerMotionObserverTest : public ::testing::Test {
protected:
    asio::io_context context;
    std::shared_ptr<InMemoryPointerMotionMonitor> system = std::make_shared<InMemoryPointerMotionMonitor>();
    // The observer is made from this context's executor, so its tasks run only when the test runs
    // the context.
    std::shared_ptr<SystemPointerMotionObserver> observer =
        SystemPointerMotionObserver::make(context.get_executor(), system);
    Deltas received;

    // Runs the tasks posted so far; the context stops whenever it runs out of work.
    void drain() {
        // After running out of work the context is stopped, and a later poll would return at once
        // without restart.
        context.restart();
        context.poll();
    }

    void record() {
        observer->setOnMotion([this](double x, double y) { received.emplace_back(x, y); });
    }
};

TEST_F(SystemPointerMotionObserverTest, DeliversEachDeltaInItsOwnMainThreadTaskInOrder) {
    record();
    observer->start();
    system->move(3, -4);
    system->move(-1, 2);
    // Not from within the monitor's handler.
    EXPECT_TRUE(received.empty());
    // run_one runs a single task and delivers only the first delta, showing that each move becomes
    // a separate task queued in order.
    EXPECT_EQ(context.run_one(), 1u);
    EXPECT_EQ(received, (Deltas{{3, -4}}));
    drain();
    EXPECT_EQ(received, (Deltas{{3, -4}, {-1, 2}}));
}

TEST_F(SystemPointerMotionObserverTest, StartsOnceAndStopsUntilStartedAgain) {
    record();
    observer->start();
    // A second start while running installs nothing more: the system sees one add and one
    // installed monitor.
    observer->start();
    EXPECT_EQ(system->addCount, 1u);
    EXPECT_EQ(system->installedCount(), 1u);

    observer->stop();
    EXPECT_EQ(system->installedCount(), 0u);
    EXPECT_EQ(observer->monitorCount(), 0u);
    system->move(5, 5);
    drain();
    EXPECT_TRUE(received.empty());

    // onMotion survives stop; start installs a new monitor.
    observer->start();
    EXPECT_EQ(system->addCount, 2u);
    system->move(7, 0);
    drain();
    EXPECT_EQ(received, (Deltas{{7, 0}}));
}

// The handler is looked up when the task runs, not when the motion happens. The (2,2) move made
// before record() is still recorded, while clearing the handler drops the queued (3,3).
TEST_F(SystemPointerMotionObserverTest, CallsTheHandlerSetWhenTheTaskRuns) {
    observer->start();
    system->move(1, 1);
    drain();

    system->move(2, 2);
    record();
    drain();
    EXPECT_EQ(received, (Deltas{{2, 2}}));

    system->move(3, 3);
    observer->setOnMotion(nullptr);
    drain();
    EXPECT_EQ(received, (Deltas{{2, 2}}));
}

// A refused monitor leaves the observer with none, and the next start tries again, so addCount
// counts both attempts.
TEST_F(SystemPointerMotionObserverTest, RefusedMonitorIsLeftOutAndTriedAgainOnTheNextStart) {
    record();
    system->refuseMonitors = true;
    observer->start();
    EXPECT_EQ(observer->monitorCount(), 0u);
    system->refuseMonitors = false;
    observer->start();
    EXPECT_EQ(observer->monitorCount(), 1u);
    EXPECT_EQ(system->addCount, 2u);
}

// The task queued before reset runs after the observer is gone and must deliver nothing;
// destruction also removes the installed monitor.
TEST_F(SystemPointerMotionObserverTest, DestroyedObserverReportsNothingAndRemovesItsMonitors) {
    record();
    observer->start();
    system->move(1, 0);
    observer.reset();
    EXPECT_EQ(system->installedCount(), 0u);
    drain();
    EXPECT_TRUE(received.empty());
}

} // namespace
} // namespace korvel::system_pointer_motion_observer_test
