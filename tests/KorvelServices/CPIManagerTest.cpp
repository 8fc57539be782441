/*
 * Tests how CPIManager chooses its active driver, clamps and validates DPI against that driver's
 * range and step, and records a current DPI through coroutines on the fixture's executor. Managers
 * are built either from a driver list or from make, which turns reported DPI values into a single
 * driver. The async tests spawn coroutines and then drain the executor.
 */
#include "KorvelServices/CPIManager.h"

#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

namespace korvel::cpi_manager_test {
namespace {

using testing::ConcurrencyFixture;

class CPIManagerTest : public ::testing::Test, protected ConcurrencyFixture {
protected:
    std::shared_ptr<CPIManager> managerWith(std::vector<CPIDriver> drivers) {
        return std::make_shared<CPIManager>(std::move(drivers), executor());
    }
};

// The tests read these fields as feature 0x2201, feature index 3, one sensor, range 200 to 2000
// and step 50.
const CPIDriver steppedDriver{0x2201, 3, 1, 200, 2000, 50};

// make with no values gives no manager. Otherwise its driver spans the lowest to the highest value
// in any order, with step 0, so clamping only limits a request to 400..3200.
TEST_F(CPIManagerTest, FactorySpansTheReportedValues) {
    EXPECT_EQ(CPIManager::make({}, 4, executor()), nullptr);

    const auto manager = CPIManager::make({800, 400, 1600, 3200}, 4, executor());
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->drivers(), (std::vector<CPIDriver>{{0x2201, 4, 1, 400, 3200, 0}}));
    EXPECT_EQ(manager->dpiRange(), (CPIManager::DPIRange{400, 3200, 0}));
    const struct {
        int64_t requested;
        int64_t clamped;
    } cases[] = {{100, 400}, {5000, 3200}, {1000, 1000}, {400, 400}, {3200, 3200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(manager->clampDPI(c.requested), c.clamped);
    }
}

// Steps are counted from the minimum and halves round up. For example, 1234 is 20.68 steps of 50
// above 200, so it rounds to 21 steps, giving 1250. A maximum off the grid, such as 2030, is never
// returned; 2000 is. In the extreme row, one step of INT64_MAX above INT64_MIN lands on -1, the
// nearest step to 0.
TEST_F(CPIManagerTest, ClampRoundsToTheNearestStepAndStaysInRange) {
    const struct {
        const char* name;
        CPIDriver driver;
        int64_t requested;
        int64_t clamped;
    } cases[] = {
        {"rounds up", steppedDriver, 1234, 1250},
        {"rounds down", steppedDriver, 1224, 1200},
        {"halves go up", steppedDriver, 1225, 1250},
        {"near the minimum", steppedDriver, 212, 200},
        {"below the range", steppedDriver, 100, 200},
        {"above the range", steppedDriver, 2500, 2000},
        {"step past a ragged maximum", {0x2201, 3, 1, 200, 2030, 50}, 2030, 2000},
        {"request above a ragged maximum", {0x2201, 3, 1, 200, 2030, 50}, 9000, 2000},
        {"ragged maximum, rounding down", {0x2201, 3, 1, 200, 2030, 50}, 2020, 2000},
        {"minimum above maximum", {0x2201, 3, 1, 800, 400, 50}, 600, 800},
        {"negative step is no step", {0x2201, 3, 1, 200, 2000, -5}, 1234, 1234},
        {"extreme range", {0x2201, 3, 1, INT64_MIN, INT64_MAX, INT64_MAX}, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto manager = managerWith({c.driver});
        const auto clamped = manager->clampDPI(c.requested);
        EXPECT_EQ(clamped, c.clamped);
        // With minimum 800 above maximum 400 the clamp yields 800, which lies outside that range,
        // so validity is checked only for well-formed ranges.
        if (c.driver.minDPI <= c.driver.maxDPI) {
            EXPECT_TRUE(manager->isValidDPI(clamped));
        }
    }
}

// 250 is one step above 200 and valid, 260 is off the grid, and 2050 is on the grid but above the
// maximum. A zero step accepts any in-range value, and with no driver nothing is valid.
TEST_F(CPIManagerTest, ValidValuesLieOnTheSteps) {
    const auto manager = managerWith({steppedDriver});
    EXPECT_TRUE(manager->isValidDPI(250));
    EXPECT_TRUE(manager->isValidDPI(200));
    EXPECT_TRUE(manager->isValidDPI(2000));
    EXPECT_FALSE(manager->isValidDPI(260));
    EXPECT_FALSE(manager->isValidDPI(2050));
    EXPECT_FALSE(manager->isValidDPI(150));
    EXPECT_TRUE(managerWith({{0x2201, 3, 1, 200, 2000, 0}})->isValidDPI(1234));
    EXPECT_FALSE(managerWith({})->isValidDPI(1000));
}

// The 0x2201 driver wins even when it is listed second. With only another driver, that driver is
// used. With no driver every query is empty or zero, and clampDPI returns the request unchanged.
TEST_F(CPIManagerTest, TheAdjustableDPIDriverIsActive) {
    const CPIDriver pointer{0x2200, 2, 2, 400, 1200, 0};
    const CPIDriver adjustable{0x2201, 7, 1, 100, 8000, 0};

    const auto both = managerWith({pointer, adjustable});
    EXPECT_EQ(both->activeDriver(), adjustable);
    EXPECT_EQ(both->featureIndex(), 7);
    EXPECT_EQ(both->sensorCount(), 1);
    EXPECT_EQ(both->clampDPI(50), 100);

    const auto pointerOnly = managerWith({pointer});
    EXPECT_EQ(pointerOnly->activeDriver(), pointer);
    EXPECT_EQ(pointerOnly->sensorCount(), 2);
    EXPECT_TRUE(pointerOnly->supportsDPI());

    const auto none = managerWith({});
    EXPECT_FALSE(none->supportsDPI());
    EXPECT_EQ(none->activeDriver(), std::nullopt);
    EXPECT_EQ(none->sensorCount(), 0);
    EXPECT_EQ(none->dpiRange(), std::nullopt);
    EXPECT_EQ(none->featureIndex(), std::nullopt);
    EXPECT_EQ(none->clampDPI(12345), 12345);
}

// Returns nothing if a DPI was already recorded, so a result of 1600 proves the first read was
// empty and the later read saw the value just set.
asio::awaitable<std::optional<int64_t>> recordAndRead(CPIManager& manager) {
    auto before = co_await manager.currentDPI();
    if (before) co_return std::nullopt;
    co_await manager.setCurrentDPI(1600);
    auto after = co_await manager.currentDPI();
    co_return after;
}

TEST_F(CPIManagerTest, RecordsTheCurrentDPIOnItsOwnExecutor) {
    const auto manager = managerWith({steppedDriver});
    auto task = spawn(recordAndRead(*manager));
    drain();
    ASSERT_TRUE(task.isFinished());
    std::optional<int64_t> result;
    auto wait = [&]() -> asio::awaitable<void> { result = co_await task.value(); };
    spawn(wait());
    drain();
    EXPECT_EQ(result, 1600);
}

TEST_F(CPIManagerTest, AStartedReadOutlivesTheManager) {
    auto manager = managerWith({steppedDriver});
    auto task = spawn(manager->currentDPI());
    // Start the read so that its step is queued on the manager's executor, then drop the manager.
    io.poll_one();
    ASSERT_FALSE(task.isFinished());
    manager.reset();
    drain();
    ASSERT_TRUE(task.isFinished());
    bool read = false;
    // Starting from 1 lets the final check prove the read really produced no value after the
    // manager was dropped, and read shows that the waiting coroutine ran to its end.
    std::optional<int64_t> result = 1;
    auto wait = [&]() -> asio::awaitable<void> {
        result = co_await task.value();
        read = true;
    };
    spawn(wait());
    drain();
    EXPECT_TRUE(read);
    EXPECT_EQ(result, std::nullopt);
}

} // namespace
} // namespace korvel::cpi_manager_test
