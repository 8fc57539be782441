/*
 * Tests SystemPowerObserver, which starts an observation on a SystemWakeObserving source as a
 * coroutine on the fixture's executor and forwards each wake to an optional handler on that
 * executor. A counting wrapper around the in-memory wake source records how often the observation
 * starts and stops. Setting up the observation and delivering wakes both wait until drain runs the
 * queued work. Until then, a stop or the release of the observer cancels a pending set-up, and
 * wakes that are already queued are dropped.
 */
#include "Korvel/state/SystemPowerObserver.h"

#include "platform/power/InMemorySystemWakeObserver.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace korvel::system_power_observer_test {

using namespace korvel::testing;

// The in-memory wake reports, counting how often the observer registers and ends an observation.
class CountingWakeObserver final : public SystemWakeObserving {
public:
    InMemorySystemWakeObserver reports;
    int starts = 0;
    int stops = 0;

    // Counts each registration, then hands the executor and wake handler on to the in-memory
    // source.
    asio::awaitable<bool> start(asio::any_io_executor executor, WakeHandler onWake) override {
        ++starts;
        return reports.start(std::move(executor), std::move(onWake));
    }
    void stop() override {
        ++stops;
        reports.stop();
    }
};

class SystemPowerObserverTest : public ::testing::Test, public ConcurrencyFixture {
protected:
    // The handler is set in the constructor, so every test begins with wakes counted.
    SystemPowerObserverTest() {
        observer->setOnWake([this] { ++wakes; });
    }

    std::shared_ptr<CountingWakeObserver> system = std::make_shared<CountingWakeObserver>();
    // Declared after system, so the wake source already exists when the observer is made with it.
    std::shared_ptr<SystemPowerObserver> observer = SystemPowerObserver::make(executor(), system);
    int wakes = 0;
};

TEST_F(SystemPowerObserverTest, StartingTwiceRegistersOnceAndStopRemovesIt) {
    observer->start();
    observer->start();
    // Two starts before drain still register with the source only once.
    drain();
    EXPECT_EQ(system->starts, 1);
    EXPECT_TRUE(system->reports.isObserving());

    observer->stop();
    // stop ends the observation at once, without waiting for drain.
    EXPECT_FALSE(system->reports.isObserving());
    EXPECT_FALSE(observer->isObserving());
    system->reports.simulateWake();
    drain();
    EXPECT_EQ(wakes, 0);

    // Stopped observers start again.
    observer->start();
    drain();
    EXPECT_EQ(system->starts, 2);
    system->reports.simulateWake();
    drain();
    EXPECT_EQ(wakes, 1);
}

TEST_F(SystemPowerObserverTest, CallsTheHandlerOnTheMainExecutorForEveryWake) {
    observer->start();
    drain();
    system->reports.simulateWake();
    system->reports.simulateWake();
    // Wakes are queued on the executor and not run inline, so they arrive only when drain runs.
    EXPECT_EQ(wakes, 0);
    drain();
    EXPECT_EQ(wakes, 2);
}

TEST_F(SystemPowerObserverTest, AWakeWithoutHandlerDoesNothing) {
    observer->setOnWake(nullptr);
    observer->start();
    drain();
    system->reports.simulateWake();
    drain();
    // The wake was not kept for a handler set later.
    observer->setOnWake([this] { ++wakes; });
    drain();
    EXPECT_EQ(wakes, 0);
    system->reports.simulateWake();
    drain();
    EXPECT_EQ(wakes, 1);
}

TEST_F(SystemPowerObserverTest, NoWakeReachesTheHandlerAfterStopOrOnceTheObserverIsGone) {
    observer->start();
    drain();
    system->reports.simulateWake();
    // This wake was queued before stop and is dropped when it runs.
    observer->stop();
    drain();
    EXPECT_EQ(wakes, 0);

    observer->start();
    drain();
    system->reports.simulateWake();
    // Releasing the observer also ends the source's observation, and the wake already queued does
    // nothing.
    observer.reset();
    drain();
    EXPECT_EQ(wakes, 0);
    EXPECT_FALSE(system->reports.isObserving());
}

TEST_F(SystemPowerObserverTest, AStopBeforeTheObservationIsSetUpCancelsIt) {
    observer->start();
    observer->stop();
    drain();
    // A stop before drain means the queued set-up never calls start on the source.
    EXPECT_EQ(system->starts, 0);
    EXPECT_FALSE(system->reports.isObserving());

    // Released before its set-up ran: nothing is registered for a gone observer.
    observer->start();
    observer.reset();
    drain();
    EXPECT_FALSE(system->reports.isObserving());
}

} // namespace korvel::system_power_observer_test
