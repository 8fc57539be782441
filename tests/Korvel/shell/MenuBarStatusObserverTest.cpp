/*
 * Checks that MenuBarStatusObserver turns changes to the battery, DPI, polling rate, name and
 * connection fields of a DeviceModel into one report run later on the executor, never inside the
 * setter. Between a tracked change and the report, the observer is disarmed, so further changes
 * add no second report. The report reads the model's latest values and then re-arms the observer.
 * Fields it does not track, and any change after the observer is destroyed, produce no report.
 */
#include "Korvel/shell/MenuBarStatusObserver.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::menu_bar_status_observer_test {

using namespace korvel::testing;

namespace {

class MenuBarStatusObserverTest : public ::testing::Test, public ConcurrencyFixture {
protected:
    // The report records the battery level as it stands when the report runs, so the tests can
    // tell whether it saw the final value or one in between.
    void makeObserver() {
        observer = MenuBarStatusObserver::make(device, executor(), [this] {
            // What the refresh would read: the model after the whole change.
            seenLevels.push_back(device->batteryPercent());
        });
    }

    std::shared_ptr<DeviceModel> device = std::make_shared<DeviceModel>();
    std::shared_ptr<MenuBarStatusObserver> observer;
    std::vector<std::optional<int64_t>> seenLevels;
};

} // namespace

TEST_F(MenuBarStatusObserverTest, CreationDoesNotReport) {
    makeObserver();
    drain();
    EXPECT_TRUE(observer->isArmed());
    EXPECT_TRUE(seenLevels.empty());
}

TEST_F(MenuBarStatusObserverTest, EachTrackedFieldReportsOnLaterTurn) {
    const std::vector<std::pair<std::string, std::function<void(DeviceModel&)>>> changes{
        {"battery", [](DeviceModel& d) { d.setBatteryPercent(40); }},
        {"dpi", [](DeviceModel& d) { d.setDpiValue(1600); }},
        {"polling", [](DeviceModel& d) { d.setPollingRateHz(500); }},
        {"name", [](DeviceModel& d) { d.setDeviceName(std::string("M")); }},
        {"connection", [](DeviceModel& d) { d.setIsConnected(true); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        // Each field gets a fresh model and observer, so a report left over from the previous
        // field cannot count toward this one.
        device = std::make_shared<DeviceModel>();
        seenLevels.clear();
        makeObserver();
        change(*device);
        // Only scheduled so far: nothing runs inside the model's change.
        EXPECT_TRUE(seenLevels.empty());
        drain();
        EXPECT_EQ(seenLevels.size(), 1u);
        EXPECT_TRUE(observer->isArmed());
    }
}

TEST_F(MenuBarStatusObserverTest, UntrackedFieldsAreIgnored) {
    makeObserver();
    device->setDefaultDPI(800);
    device->setTelemetryQuality("degraded");
    drain();
    EXPECT_TRUE(seenLevels.empty());
    EXPECT_TRUE(observer->isArmed());
}

TEST_F(MenuBarStatusObserverTest, ChangesBeforeTheTaskRunGiveOneReportWithTheLatestValues) {
    makeObserver();
    device->setBatteryPercent(40);
    device->setBatteryPercent(39);
    device->setDpiValue(1600);
    // Disarmed after the first change and still disarmed after two more, which is why the drain
    // below yields a single report carrying 39.
    EXPECT_FALSE(observer->isArmed());
    drain();
    EXPECT_EQ(seenLevels, (std::vector<std::optional<int64_t>>{39}));

    // Armed again by the report: the next change reports once more.
    device->setBatteryPercent(38);
    drain();
    EXPECT_EQ(seenLevels, (std::vector<std::optional<int64_t>>{39, 38}));
}

TEST_F(MenuBarStatusObserverTest, GoneObserverReportsNothing) {
    makeObserver();
    device->setBatteryPercent(40);
    observer.reset();
    drain();
    device->setBatteryPercent(41);
    drain();
    EXPECT_TRUE(seenLevels.empty());
}

} // namespace korvel::menu_bar_status_observer_test
