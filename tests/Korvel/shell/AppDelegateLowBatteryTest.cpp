/*
 * Tests the delegate's low-battery alert. presentLowBatteryNotificationIfNeeded reads the alert
 * switch and threshold from settings and the connection and level from the device. It records a
 * lowBatteryNotificationShown capture during the call and posts the user notification from a
 * separate task that only drain() runs. The hasShownLowBatteryNotification flag marks an episode.
 * The cases show an alert at or below the threshold setting it, a disconnect or a level above the
 * threshold clearing it while alerts are on, and an unknown level or disabled alerts leaving it
 * alone.
 */
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::app_delegate_low_battery_test {

using namespace korvel::testing;

namespace {

constexpr auto lowBatteryEvent = KorvelAnalyticsEventName::lowBatteryNotificationShown;

// One device snapshot as the check sees it.
struct LowBatterySnapshot {
    bool enabled = true;
    bool connected = true;
    // nullopt is an unknown level, which the cases show neither starts nor ends an episode.
    std::optional<int64_t> level;
    // Whether this step adds exactly one capture and one posted notification.
    bool alerts = false;
    // Expected hasShownLowBatteryNotification after the step; the test also derives the flag
    // changes it implies.
    bool insideEpisodeAfter = false;
};

class AppDelegateLowBatteryTest : public AppDelegateFixture {
protected:
    void SetUp() override { begin(); }

    // A new delegate and application state, alerts on, over a fresh recorder and centre.
    void begin() {
        // Also called once per case in AlertsOncePerEpisode after SetUp already ran it, so each
        // case gets a new delegate, recorder and centre instead of inheriting counts and the
        // episode flag.
        endWaitingCalls();
        defaults = std::make_shared<InMemoryUserDefaults>();
        observability = std::make_shared<RecordingObservabilityClient>();
        notificationCenter = std::make_shared<InMemoryNotificationCenter>();
        notifications = std::make_shared<NotificationService>(notificationCenter);
        makeDelegate();
        state->settings()->setLowBatteryNotificationsEnabled(true);
        device().setDeviceName(std::string("Work Mouse"));
    }

    // Applies the snapshot, runs the check and lets the alert's task run.
    void check(const LowBatterySnapshot& snapshot) {
        state->settings()->setLowBatteryNotificationsEnabled(snapshot.enabled);
        device().setIsConnected(snapshot.connected);
        device().setBatteryPercent(snapshot.level);
        delegate->presentLowBatteryNotificationIfNeeded();
        // Without drain the posting task would not have run, and posted() would lag behind the
        // capture count.
        drain();
    }

    // Collects, in capture order, the batteryBucket category text of each low-battery capture.
    std::vector<std::string> buckets() const {
        std::vector<std::string> found;
        for (const auto& properties : observability->capturesOf(lowBatteryEvent)) {
            const auto& value = properties.at(KorvelAnalyticsProperty::batteryBucket);
            found.push_back(std::get<KorvelAnalyticsValue::Category>(value.payload).text);
        }
        return found;
    }
};

TEST_F(AppDelegateLowBatteryTest, AlertsOncePerEpisode) {
    const struct {
        const char* name;
        int64_t threshold;
        std::vector<LowBatterySnapshot> snapshots;
    } cases[] = {
        {"falling then recovering",
         20,
         {{.level = 25},
          {.level = 20, .alerts = true, .insideEpisodeAfter = true},
          {.level = 15, .insideEpisodeAfter = true},
          {.level = 5, .insideEpisodeAfter = true},
          {.level = 21},
          {.level = 19, .alerts = true, .insideEpisodeAfter = true}}},
        {"one above the threshold", 30, {{.level = 31}, {.level = 30, .alerts = true, .insideEpisodeAfter = true}}},
        {"a disconnect ends the episode",
         20,
         {{.level = 15, .alerts = true, .insideEpisodeAfter = true},
          {.connected = false, .level = 15},
          {.level = 15, .alerts = true, .insideEpisodeAfter = true}}},
        {"an unknown level changes nothing",
         20,
         {{.level = std::nullopt},
          {.level = 15, .alerts = true, .insideEpisodeAfter = true},
          {.level = std::nullopt, .insideEpisodeAfter = true},
          {.level = 10, .insideEpisodeAfter = true}}},
        {"disabled alerts neither alert nor end an episode",
         20,
         {{.enabled = false, .level = 5},
          {.level = 15, .alerts = true, .insideEpisodeAfter = true},
          {.enabled = false, .level = 50, .insideEpisodeAfter = true},
          {.enabled = false, .connected = false, .level = 50, .insideEpisodeAfter = true},
          {.level = 10, .insideEpisodeAfter = true},
          {.level = 50},
          {.level = 10, .alerts = true, .insideEpisodeAfter = true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        begin();
        // Set after begin(), which has just replaced the delegate and application state for this
        // case.
        state->settings()->setLowBatteryThreshold(c.threshold);
        int flagChanges = 0;
        // The subscription lives until the case ends and counts only notifications about the
        // episode flag.
        const auto subscription = delegate->observe([&](AppDelegate::Field field) {
            if (field == AppDelegate::Field::hasShownLowBatteryNotification) ++flagChanges;
        });
        size_t alerts = 0;
        bool wasInside = false;
        int expectedFlagChanges = 0;
        for (size_t step = 0; step < c.snapshots.size(); ++step) {
            SCOPED_TRACE(step);
            const auto& snapshot = c.snapshots[step];
            check(snapshot);
            if (snapshot.alerts) ++alerts;
            // Expected notifications follow transitions, not checks. In 'falling then recovering'
            // the flag goes on at 20, stays on at 15 and 5, goes off at 21 and comes on again at
            // 19, giving four changes over six steps.
            if (snapshot.insideEpisodeAfter != wasInside) ++expectedFlagChanges;
            wasInside = snapshot.insideEpisodeAfter;
            EXPECT_EQ(observability->capturesOf(lowBatteryEvent).size(), alerts);
            EXPECT_EQ(notificationCenter->posted().size(), alerts);
            EXPECT_EQ(delegate->hasShownLowBatteryNotification(), snapshot.insideEpisodeAfter);
            // Observers hear of the flag only when it changes.
            EXPECT_EQ(flagChanges, expectedFlagChanges);
        }
        EXPECT_EQ(observability->unsanitizedCaptures, 0);
    }
}

TEST_F(AppDelegateLowBatteryTest, PostsTheAlertWithTheDeviceNameAndLevel) {
    const struct {
        const char* name;
        std::optional<std::string> deviceName;
        int64_t level;
        UserNotification expected;
    } cases[] = {
        {"named device",
         "Work Mouse",
         20,
         {"low-battery-Work Mouse", "Low Battery", "Work Mouse battery is at 20%", true}},
        {"no name",
         std::nullopt,
         7,
         {"low-battery-Logitech Mouse", "Low Battery", "Logitech Mouse battery is at 7%", true}},
        {"empty name kept", "", 12, {"low-battery-", "Low Battery", " battery is at 12%", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A missing name falls back to a default device name, while an empty name is used as is,
        // leaving the identifier suffix and the body prefix empty.
        device().setDeviceName(c.deviceName);
        device().setIsConnected(true);
        device().setBatteryPercent(c.level);
        const auto before = notificationCenter->posted().size();
        // Each case alerts because the previous case ended its episode; the threshold is never set
        // here, so the starting threshold must be at least 20 for the first case to alert.
        delegate->presentLowBatteryNotificationIfNeeded();
        // The post runs in a task of its own: the check does not wait for it.
        EXPECT_EQ(notificationCenter->posted().size(), before);
        // The capture, unlike the post, is already recorded when the call returns.
        EXPECT_EQ(observability->capturesOf(lowBatteryEvent).size(), before + 1);
        drain();
        ASSERT_EQ(notificationCenter->posted().size(), before + 1);
        EXPECT_EQ(notificationCenter->posted().back(), c.expected);
        // Disconnecting with an unknown level ends the episode so the next case can alert again.
        check({.connected = false, .level = std::nullopt});
    }
}

TEST_F(AppDelegateLowBatteryTest, BucketsDoNotFollowTheThreshold) {
    // Threshold 30 lets every listed level alert, so each adds one bucket.
    state->settings()->setLowBatteryThreshold(30);
    for (const int64_t level : {0, 10, 11, 20, 21, 25, 30}) {
        check({.level = level});
        // The disconnect between levels ends each episode, giving one capture per level.
        check({.connected = false, .level = std::nullopt});
    }
    // Buckets stay fixed whatever the threshold: 0 to 10 are critical, 11 to 20 low, 21 to 30
    // warning.
    EXPECT_EQ(buckets(),
              (std::vector<std::string>{"critical", "critical", "low", "low", "warning", "warning", "warning"}));
    EXPECT_EQ(observability->unsanitizedCaptures, 0);
}

TEST_F(AppDelegateLowBatteryTest, AnUndeliveredAlertStillCountsForTheEpisode) {
    // With the centre unavailable, 15 alerts and records 'low' but nothing is posted, and 10 stays
    // inside that episode.
    notificationCenter->setAvailable(false);
    check({.level = 15});
    check({.level = 10});
    EXPECT_TRUE(notificationCenter->posted().empty());
    EXPECT_EQ(buckets(), (std::vector<std::string>{"low"}));
    EXPECT_TRUE(delegate->hasShownLowBatteryNotification());

    notificationCenter->setAvailable(true);
    // The centre is back but its next post fails; 50 must end the episode for 5 to alert again,
    // recorded as 'critical'.
    notificationCenter->failNextPost("server gone");
    check({.level = 50});
    check({.level = 5});
    EXPECT_TRUE(notificationCenter->posted().empty());
    EXPECT_EQ(buckets(), (std::vector<std::string>{"low", "critical"}));
    EXPECT_TRUE(delegate->hasShownLowBatteryNotification());
}

TEST_F(AppDelegateLowBatteryTest, WithoutAnApplicationStateDoesNothing) {
    // makeDelegate(false) builds the delegate without an application state, so the check has no
    // state to read.
    makeDelegate(false);
    delegate->presentLowBatteryNotificationIfNeeded();
    drain();
    EXPECT_FALSE(delegate->hasShownLowBatteryNotification());
    EXPECT_TRUE(observability->captures.empty());
    EXPECT_TRUE(notificationCenter->posted().empty());
}

} // namespace

} // namespace korvel::app_delegate_low_battery_test
